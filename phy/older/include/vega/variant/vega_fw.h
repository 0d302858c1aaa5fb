/* The older build's built-in image sizes (libvegaphy_v0): its part of vega/vega_fw.h, included there only. */
#ifndef VEGA_VARIANT_FW_H
#define VEGA_VARIANT_FW_H

VEGA_API extern const uint32_t zidov_app_fw_image[41572];

#endif
