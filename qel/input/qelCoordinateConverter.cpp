/*
 * qelCoordinateConverter.cpp --
 *
 *    The pipeline's late step for pointer states: window coordinates (as
 *    the cursor position left them) become guest-screen coordinates, and
 *    the scroll directions follow the user's settings.
 */
#include "log.h"
#include "qel.h"
#include "qelInputInt.h"
#include "swb.h"

namespace {

/*
 * Converts one point against a target (a window, or a screen once
 * screenCoords is set); false when it has no place on any screen.
 */
bool
ConvertPoint(uint32_t *flags, int32_t *target, int32_t *x, int32_t *y)
{
   if (*flags & QEL_STATE_SCREEN_COORDS) {
      if (*target >= 0) {
         return true;
      }
      /* Desktop coordinates: made relative to the nearest screen. */
      Point p = { *x, *y };
      Point offset;
      SWBScreen s;
      if (!SWB_FindScreenAtPoint(&p, true, &offset, &s)) {
         return false;
      }
      *x = offset.x;
      *y = offset.y;
      *target = (int32_t)s.id;
      return true;
   }
   if (*target < 0) {
      if (*flags & QEL_STATE_GRAB_EVENT) {
         Log_Info("QELCoordinateConverter: Mouse Grab Event on invalid window\n");
      }
      return false;
   }
   Point p = { *x, *y };
   Point offset;
   SWBScreen s;
   if (!SWB_FindScreenAtWindowPoint((uint32_t)*target, &p, true, &s, &offset)) {
      return false;
   }
   *x = offset.x;
   *y = offset.y;
   *target = (int32_t)s.id;
   *flags |= QEL_STATE_SCREEN_COORDS;
   return true;
}

} // namespace


bool
QELCoordinateConverterStage(QELInputState *state)
{
   if (state->kind != QEL_INPUT_POINTER) {
      return true;
   }
   const QELConfigBlock &c = qelGlobals.config;
   if ((state->flags & QEL_STATE_TOUCH) && state->absolute && state->touchCount > 0) {
      const int32_t firstTarget = state->target;
      const uint32_t firstFlags = state->flags;
      bool ok = ConvertPoint(&state->flags, &state->target, &state->touches[0].x,
                             &state->touches[0].y);
      /* Every further point starts from the state as it came. */
      for (int32_t i = 1; ok && i < state->touchCount; i++) {
         uint32_t f = firstFlags;
         int32_t t = firstTarget;
         ok = ConvertPoint(&f, &t, &state->touches[i].x, &state->touches[i].y);
      }
      if (!ok) {
         QELInputState_Reset(state);
      }
      return true;
   }
   if (state->absolute &&
       !ConvertPoint(&state->flags, &state->target, &state->x, &state->y)) {
      QELInputState_Reset(state);
      return true;
   }
   if (c.qel_mouse_invertScrolling) {
      state->wheel = (int8_t)-state->wheel;
   }
   if (c.qel_mouse_invertHScrolling) {
      state->hWheel = (int8_t)-state->hWheel;
   }
   return true;
}
