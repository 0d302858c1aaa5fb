// The resume of a configuration batch whose last request finished.
#include "optics_cfg_item.h"

#include "optics_core.h"

extern "C" {

void optics_sysdb_resume(optics_cfg_item *verify_info) {
  if (verify_info == nullptr) return;
  (void)sysdb_resume_apply(verify_info, 0);
  OPTICS_TRACE("Resume sysdb for batch num %d, item num %d, of size %d breakout_bulk_cfg_in_progress %d\n",
               (int)verify_info->sequence_num, (int)verify_info->item_num, (int)verify_info->batch_size,
               (int)optics_get_driver_ctx()->breakout_bulk_cfg_in_progress);
}

}  // extern "C"
