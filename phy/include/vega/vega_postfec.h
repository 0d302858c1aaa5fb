/* Post-FEC error estimation: the symbol-error histogram of an RS-FEC lane explained as a sum of burst
 * components (a fraction of the codewords received at a PAM4 SNR), extended to 20 symbol errors. Pure
 * functions: no chip access, no lock. Binomial coefficients are formed in the x87 80-bit extended type, every
 * other step in double. Non-finite outputs from degenerate records (no codewords, empty bins) are allowed. */
#ifndef VEGA_POSTFEC_H
#define VEGA_POSTFEC_H

#include <stdint.h>

#include "vega/vega_api.h"

#include "vega/vega_fpcs.h"

VEGA_BEGIN_DECLS

typedef struct {
  double est_high_err_prob;  /* modelled probability of 16-20 symbol errors */
  double est_symbol_err[20]; /* element j: probability of j + 1 symbol errors */
  double log_rms_error;
  double r_square;
} vega_estimated_stats_t;
VEGA_STATIC_ASSERT(sizeof(vega_estimated_stats_t) == 23 * sizeof(double), "estimate size");

/* Binomial coefficient; 1 for k <= 0, 0 for k above n. */
VEGA_API long double vega_nchoosek(int n, int k);
/* 0.5 erfc(x / 1.4142135623). */
VEGA_API double vega_qfunc(double x);
/* tail[k - k_min] for k = k_min .. k_max: symbol-error probabilities of a two-state link (snr1_db for a
 * fraction 1 - prob2 of the codewords, snr2_db for prob2). Nothing written when k_max < k_min. 0; -1 for a NULL
 * tail with something to write. */
VEGA_API int vega_generate_RS_tail_twoStateSNR(int is_rs544, double *tail, int k_min, int k_max, double snr1_db,
                                               double snr2_db, double prob2);
/* One burst component fitted to observed[min_fit_index .. max_fit_index] (15 bins). 0; -1 (nothing written)
 * when min_fit_index is negative (reported on standard output) or max_fit_index is above 14. */
VEGA_API int vega_fit_Poisson_tail_TwoState_BurstMode(int is_rs544, double tail[20], double *burst_snr,
                                                      double *burst_prob, const double observed[15],
                                                      int min_fit_index, int max_fit_index);
/* Components peeled from the top of the histogram down, added into est_symbol_err. 0; -1 (nothing written) for
 * num_bins above 15 or a fit_window below 1. */
VEGA_API int vega_compute_rsbinprob_rsquare(int fit_window, int min_fit_count, int min_bin_count,
                                            int allow_bin1_start, int is_rs544, int num_bins,
                                            const uint32_t *symbol_err, uint32_t uncorrected, uint32_t codewords,
                                            double est_symbol_err[20], double *est_high_err_prob,
                                            double *log_rms_error, double *r_square, double observed[15]);
/* The estimate of one FEC counters record; 0 parameters take their defaults (3, 20, 2). 0. */
VEGA_API int vega_rx_dsp_estimated_stats_calc(int fit_window, int min_fit_count, int min_bin_count,
                                              int allow_bin1_start, const vega_fpcs_fec_stats_t *stats,
                                              vega_estimated_stats_t *estimate);

VEGA_END_DECLS

#endif
