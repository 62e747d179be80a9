/*
 * featureState.h --
 *
 *    Named on/off switches of product features, fixed at build time with a
 *    default each and overridable by the system-wide feature file
 *    ($NELVOR_CFG_DIR or /etc/nelvor, then talvernFeatures/talvernFeatures.cfg).
 *    Loaded once per process; read-only afterwards.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FeatureStateValue {
   FEATURE_STATE_NONE = 0,
   FEATURE_STATE_ENABLED = 1,
   FEATURE_STATE_DISABLED = 2,
} FeatureStateValue;

typedef enum FeatureStateMode {
   FEATURE_STATE_MODE_NORMAL = 0,          /* logs each value read */
   FEATURE_STATE_MODE_REPORT_CHANGES = 1,  /* logs rows that differ from their default */
   FEATURE_STATE_MODE_QUIET = 2,
} FeatureStateMode;

/* Returns 2 (loaded). */
int FeatureState_Init(FeatureStateMode mode);
int FeatureState_InitNormal(void);
int FeatureState_InitQuiet(void);
int FeatureState_InitReportChanges(void);
FeatureStateValue FeatureState_Lookup(const char *name);

#ifdef __cplusplus
}
#endif
