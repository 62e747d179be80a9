/*
 * qelControlUtil.cpp --
 *
 *    What both halves of the qelControl codec share: the command table with
 *    its size rules and names, the record validators, the input-mapping
 *    packer, and the message reassembly that runs after the hello. Called
 *    by qelResponse.cpp (display side) and qelControl.cpp (controller side)
 *    on the owner's thread.
 */
#include "qelControlInt.h"
#include "qelControlTable.h"

#include "log.h"
#include "vm_assert.h"

namespace {

/* Index by id: 0 means no entry. Built once from the table at compile time. */
struct CmdIndex {
   uint8_t row[QELCONTROL_CMD_LAST_ID + 1];

   constexpr CmdIndex() : row()
   {
      for (uint32_t i = 0; i < ARRAYSIZE(qelControlCmdTable); i++) {
         row[qelControlCmdTable[i].id] = (uint8_t)(i + 1);
      }
   }
};

constexpr CmdIndex cmdIndex;

} // namespace

const QELControlCmdInfo *
QELControlLookupCmd(uint32_t id)
{
   if (id < QELCONTROL_CMD_FIRST_ID || id > QELCONTROL_CMD_LAST_ID) {
      return nullptr;
   }
   uint8_t row = cmdIndex.row[id];
   return row == 0 ? nullptr : &qelControlCmdTable[row - 1];
}

const char *
QELControl_CommandName(uint32_t id)
{
   if (id == 0) {
      return "InvalidCmd";
   }
   const QELControlCmdInfo *info = QELControlLookupCmd(id);
   /* 52 and 61 are real commands but have no entry in the name table. */
   if (info == nullptr || id == 52 || id == 61) {
      return "UnknownCmd";
   }
   return info->name;
}

bool
QELControl_IsKnownCommand(uint32_t id)
{
   return QELControlLookupCmd(id) != nullptr;
}

bool
QELControl_CheckLength(uint32_t id, uint32_t length)
{
   const QELControlCmdInfo *info = QELControlLookupCmd(id);
   if (info == nullptr || length > QELCONTROL_MAX_LENGTH || info->size < 6) {
      return false;
   }
   return info->minimum ? length >= info->size : length == info->size;
}

void
QELControl_InitWindowDef(QELControlWindowDef *def)
{
   memset(def, 0, sizeof *def);
   def->windowId = QELCONTROL_INVALID_ID;
}

namespace {

/* The size rule shared by the source and the scaled destination rectangle. */
bool
QELControlRectSizeOk(const Rect *r)
{
   return r->left < r->right && (uint32_t)r->right - (uint32_t)r->left <= 0x8000 &&
          r->top < r->bottom && (uint32_t)r->bottom - (uint32_t)r->top <= 0x4000;
}

} // namespace

bool
QELControl_IsValidWindowDef(const QELControlWindowDef *def)
{
   if ((def->flags & ~0xFu) != 0 || (def->flags & 3) == 2) {
      return false;
   }
   if (def->windowId > 4095) {
      return false;
   }
   if (def->groupId > 4095 && def->groupId != QELCONTROL_INVALID_ID) {
      return false;
   }
   if (!QELControlRectSizeOk(&def->srcRect)) {
      return false;
   }
   /*
    * The scale is checked before it multiplies anything, and the product is
    * formed in 64 bits: a peer-chosen scale must not overflow the check.
    */
   if (def->pixelScale != 1 && def->pixelScale != 2) {
      return false;
   }
   int64_t scale = def->pixelScale;
   int64_t l = (int64_t)def->destRect.left * scale;
   int64_t t = (int64_t)def->destRect.top * scale;
   int64_t r = (int64_t)def->destRect.right * scale;
   int64_t b = (int64_t)def->destRect.bottom * scale;
   if (!(l < r && r - l <= 0x8000 && t < b && b - t <= 0x4000)) {
      return false;
   }
   if (l < -0x8000 || t < -0x4000 || r > 0x8000 || b > 0x4000) {
      return false;
   }
   if (def->dest.hostFlag > 1) {
      return false;
   }
   return def->dest.name[sizeof def->dest.name - 1] == '\0';
}

bool
QELControl_IsValidHotkey(const uint8_t modifiers[4])
{
   for (int i = 0; i < 4; i++) {
      if (modifiers[i] < 1 || modifiers[i] > 12) {
         return false;
      }
   }
   return true;
}

bool
QELControl_IsValidKeyCombo(const QELKeyCombo *combo)
{
   if (!QELControl_IsValidHotkey(combo->modifiers)) {
      return false;
   }
   for (int i = 0; i < 3; i++) {
      if (combo->locks[i] < 1 || combo->locks[i] > 3) {
         return false;
      }
   }
   return combo->triggerDevice >= 1 && combo->triggerDevice <= 2;
}

bool
QELControl_IsValidEatKeys(const uint8_t keys[8])
{
   for (int i = 0; i < 8; i++) {
      if (keys[i] > 1) {
         return false;
      }
   }
   return true;
}

bool
QELControl_IsValidInputMapping(const QELInputMapping *m)
{
   switch (m->type) {
   case 1:
      return m->u.remap.triggerDevice >= 1 && m->u.remap.triggerDevice <= 2;
   case 2:
   case 3:
      if (!QELControl_IsValidKeyCombo(&m->u.sendKeys.combo) ||
          !QELControl_IsValidEatKeys(m->u.sendKeys.sendModifiers) ||
          m->u.sendKeys.allowDelayedModifiers > 1) {
         return false;
      }
      return m->type == 2 || m->u.sendKeys.ungrabFirst <= 1;
   case 4:
      return QELControl_IsValidKeyCombo(&m->u.notifyUI.combo) &&
             m->u.notifyUI.allowDelayedModifiers <= 1;
   case 5:
      return QELControl_IsValidHotkey(m->u.setQuote.modifiers);
   default:
      return false;
   }
}

void
QELControl_PackInputMapping(QELInputMapping *out, const QELInputMapping *in)
{
   /* Bytes carried after the type, by type 1..5. */
   static const uint8_t carried[6] = {0, 9, 25, 26, 17, 8};
   QELInputMapping m;
   memset(&m, 0, sizeof m);
   m.type = in->type;
   if (in->type >= 1 && in->type <= 5) {
      memcpy(m.u.raw, in->u.raw, carried[in->type]);
   }
   *out = m;
}

namespace qelctl {

void
GetDest(const uint8_t *p, QELControlWindowDest *dest)
{
   dest->hostWindowHandle = Get64(p);
   dest->hostSurfaceHandle = Get64(p + 8);
   dest->hostWindowValue = Get32(p + 16);
   dest->hostWindowWidth = Get32(p + 20);
   dest->hostWindowHeight = Get32(p + 24);
   dest->hostFlag = p[28];
   memcpy(dest->name, p + 29, sizeof dest->name);
}

void
PutDest(uint8_t *p, const QELControlWindowDest *dest)
{
   Put64(p, dest->hostWindowHandle);
   Put64(p + 8, dest->hostSurfaceHandle);
   Put32(p + 16, dest->hostWindowValue);
   Put32(p + 20, dest->hostWindowWidth);
   Put32(p + 24, dest->hostWindowHeight);
   p[28] = dest->hostFlag;
   memcpy(p + 29, dest->name, sizeof dest->name);
}

void
EncodeHello(uint8_t out[QELCONTROL_HELLO_SIZE], uint8_t sandbox)
{
   Put32(out, QELCONTROL_MAGIC);
   Put32(out + 4, QELCONTROL_VERSION);
   out[8] = sandbox;
}

void
ReportError(Stream *st, const char *side, int code, void (*errorCb)(void *),
            void *clientData)
{
   Log_Warning("%s: Error: (%d)\n", side, code);
   if (st->errorFlag.exchange(1) != 0) {
      Log_Info("%s: Skipping error callback due to prior error.\n", side);
      return;
   }
   VERIFY(errorCb != nullptr);
   errorCb(clientData);
}

/*
 * Message reassembly after the hello:
 *
 *    header  --6-byte message-->  dispatch, header
 *    header  --longer message-->  payload
 *    payload --complete------->   dispatch, header
 *    any     --bad input------->  errored (nothing more is read)
 */
void
StreamInput(Stream *st, const StreamOps *ops, void *side, uint8_t *buf, uint32_t n)
{
   const StreamCodes *c = ops->codes;

   if (st->pendingId == 0) {
      if (n != QELCONTROL_HEADER_SIZE) {
         ops->reportError(side, c->notHeader);
         return;
      }
      uint16_t id = Get16(buf);
      uint32_t len = Get32(buf + 2);
      if (!QELControl_IsKnownCommand(id)) {
         ops->reportError(side, c->unknownId);
         return;
      }
      if (!QELControl_CheckLength(id, len)) {
         ops->reportError(side, c->badLength);
         return;
      }
      if (len > QELCONTROL_MAX_LENGTH) {
         ops->reportError(side, c->tooLong);
         return;
      }
      st->pendingId = id;
      st->pendingLength = len;
      if (len != QELCONTROL_HEADER_SIZE) {
         ops->readPayload(side, len - QELCONTROL_HEADER_SIZE);
         return;
      }
   } else if (n != st->pendingLength) {
      ops->reportError(side, c->wrongCount);
      return;
   }

   ops->dispatch(side, buf, st->pendingLength);

   if (st->errorFlag.load() != 0) {
      ops->reportError(side, c->afterHandler);
      return;
   }
   st->pendingId = 0;
   st->pendingLength = 0;
   ops->readHeader(side, QELCONTROL_HEADER_SIZE);
}

} // namespace qelctl
