/*
 * qelXInput.cpp --
 *
 *    Extension input devices of the console display (XInput 1.4 or later).
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <X11/extensions/XInput.h>

#include "config.h"
#include "log.h"
#include "qelXInput.h"
#include "qelXlib.h"
#include "vm_assert.h"

namespace {

// Finds the X server's extension keyboards and pointers, opens them and selects their events, with
// all state behind the pointer xinput. QELXInput_Init checks the config option, the library and
// the protocol version, then builds the device array and asks for presence events on the root
// window. QELXInput_SelectEvents turns the classes of the opened devices into event classes and
// remembers window and mask. When a presence event reaches QELXInput_HandleEvent, the array is
// thrown away, built anew and selected again from those remembered values. A null xinput means
// XInput is off.
struct QELXInputDevice {
   XDevice *handle;
   // Points into deviceList, not to a copy, so it is valid only until QELXInputFreeDevices frees
   // that list.
   XDeviceInfo *info;
   int kind;
};

struct QELXInputState {
   XDeviceInfo *deviceList;
   int deviceListCount;
   QELXInputDevice *devices;
   int deviceCount;
   int motionType, buttonPressType, buttonReleaseType, keyPressType, keyReleaseType;
   int presenceType;
   // Arguments of the last QELXInput_SelectEvents call. They survive a rebuild, which is how new
   // devices get selected; 0 means there is nothing to repeat.
   int selectedWhich;
   Window selectedWindow;
   XEventClass *scratch;
};

QELXInputState *xinput;

typedef int (*PresenceFn)(Display *);
typedef XExtensionVersion *(*QueryVersionFn)(Display *, int, int);

} // namespace


// Returns 0 for devices that are not to be opened, such as the core pointer and keyboard;
// otherwise a keyboard or pointer bit, with name-based bits added to pointers. The name match is
// case-sensitive, and "Elan TouchPad" names neither maker, so it stays a plain pointer.
int
QELXInput_ClassifyDevice(const char *name, int use)
{
   if (use == IsXExtensionKeyboard) {
      return QELXINPUT_KIND_KEYBOARD;
   }
   if (use != IsXExtensionPointer) {
      return 0;
   }
   int kind = QELXINPUT_KIND_POINTER;
   if (name == nullptr) {
      return kind;
   }
   if (strstr(name, "TouchPad") != nullptr &&
       (strstr(name, "ALPS") != nullptr || strstr(name, "Synaptics") != nullptr)) {
      Log_Info("Touchpad device found %s.\n", name);
      kind |= QELXINPUT_KIND_TOUCHPAD;
   }
   if (strstr(name, "IBM TrackPoint") != nullptr || strstr(name, "DualPoint Stick") != nullptr) {
      Log_Info("Trackpoint device found %s.\n", name);
      // Adding equals setting the bit here, since nothing above has set it. A name that passes
      // both tests gets pointer, touchpad and trackpoint: 1 + 4 + 8 = 13.
      kind += QELXINPUT_KIND_TRACKPOINT;
   }
   return kind;
}


// Empties the device state but keeps xinput itself, the event types and the remembered selection,
// which a rebuild still needs. On an already empty state the loop runs zero times and free gets
// null.
static void
QELXInputFreeDevices(Display *display)
{
   for (int i = 0; i < xinput->deviceCount; i++) {
      QELXlib_XCloseDevice(display, xinput->devices[i].handle);
   }
   free(xinput->devices);
   xinput->devices = nullptr;
   xinput->deviceCount = 0;
   if (xinput->deviceList != nullptr) {
      QELXlib_XFreeDeviceList(xinput->deviceList);
   }
   xinput->deviceList = nullptr;
   xinput->deviceListCount = 0;
   free(xinput->scratch);
   xinput->scratch = nullptr;
}


// Needs empty device fields, because it overwrites the pointers and appends at deviceCount. On
// false it has released whatever it acquired, so the caller has no list or array to free.
static bool
QELXInputBuildDeviceList(Display *display)
{
   static const char *const useNames[] = {
      "XPointer.\n", "XKeyboard.\n", "XExtensionDevice.\n", "XExtensionKeyboard.\n",
      "XExtensionPointer.\n",
   };
   int count = 0;
   XDeviceInfo *list = QELXlib_XListInputDevices(display, &count);
   int extension = 0;
   for (int i = 0; list != nullptr && i < count; i++) {
      int use = list[i].use;
      Log_Info("XInput device: %s, id=%ld use=%s", list[i].name, (long)list[i].id,
               use >= 0 && use <= 4 ? useNames[use] : "Unknown class.\n");
      if (use == IsXExtensionKeyboard || use == IsXExtensionPointer) {
         extension++;
      }
   }
   if (extension == 0) {
      Log_Info("XInput does not have any extension device found.\n");
      if (list != nullptr) {
         QELXlib_XFreeDeviceList(list);
      }
      return false;
   }
   xinput->deviceList = list;
   xinput->deviceListCount = count;
   // One slot per device that passed the use test above. QELXInput_ClassifyDevice returns non-zero
   // for just those two uses, so the second pass cannot run past the end.
   xinput->devices = (QELXInputDevice *)calloc((size_t)extension, sizeof(QELXInputDevice));
   VERIFY(xinput->devices != nullptr);
   for (int i = 0; i < count; i++) {
      int kind = QELXInput_ClassifyDevice(list[i].name, list[i].use);
      if (kind == 0) {
         continue;
      }
      XDevice *handle = QELXlib_XOpenDevice(display, list[i].id);
      if (handle == nullptr) {
         Log_Info("unable to open device %s\n", list[i].name);
         continue;
      }
      Log_Info("Open device %s\n", list[i].name);
      xinput->devices[xinput->deviceCount++] = {handle, &list[i], kind};
   }
   if (xinput->deviceCount == 0) {
      QELXInputFreeDevices(display);
      return false;
   }
   return true;
}


bool
QELXInput_Init(Display *display, Window rootWindow, void *libHandle)
{
   xinput = (QELXInputState *)calloc(1, sizeof *xinput);
   VERIFY(xinput != nullptr);
   bool ok = false;
   PresenceFn presence = nullptr;

   if (Config_GetBool(false, "xinfo.noXInput")) {
      Log_Info("QELXInput: XInput not enabled by config option.\n");
   } else if (libHandle == nullptr) {
      Log_Info("QELXInput: Failed to load XI library.\n");
   } else if ((presence = (PresenceFn)dlsym(libHandle,
                                            "_XiGetDevicePresenceNotifyEvent")) == nullptr) {
      Log_Info("QELXInput: XInput failed version check.\n");
   } else {
      QueryVersionFn query = (QueryVersionFn)dlsym(libHandle, "XQueryInputVersion");
      XExtensionVersion *version;
      // These are direct library calls with no QELXlib wrapper around them, so the lock is taken
      // by hand.
      QELXlib_Lock();
      version = query != nullptr ? query(display, 1, 4)
                                 : XGetExtensionVersion(display, INAME);
      QELXlib_Unlock();
      bool versionOk = false;
      // NoSuchExtension is a small integer returned in place of a pointer; it must be neither read
      // nor freed.
      if (version != nullptr && version != (XExtensionVersion *)NoSuchExtension &&
          version->present) {
         Log_Info("QELXInput: XI major version %d, minor version %d\n",
                  version->major_version, version->minor_version);
         // Accepts 1.4 and upwards: 1.3 fails, 1.4 and 2.0 pass.
         versionOk = version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version > 3);
      }
      if (version != nullptr && version != (XExtensionVersion *)NoSuchExtension) {
         QELXlib_XFree(version);
      }
      if (!versionOk) {
         Log_Info("QELXInput: XInput failed version check.\n");
      } else {
         xinput->motionType = xinput->buttonPressType = xinput->buttonReleaseType = -1;
         xinput->keyPressType = xinput->keyReleaseType = xinput->presenceType = -1;
         if (QELXInputBuildDeviceList(display)) {
            /* The device-presence class has no device id: 0x10000 alone. */
            XEventClass presenceClass = 0x10000;
            QELXlib_Lock();
            xinput->presenceType = presence(display);
            QELXlib_Unlock();
            QELXlib_XSelectExtensionEvent(display, rootWindow, &presenceClass, 1);
            ok = true;
         }
      }
   }
   if (!ok) {
      free(xinput);
      xinput = nullptr;
      Log_Info("QELXInput: XInput will not be enabled.\n");
   }
   return ok;
}


void
QELXInput_Exit(Display *display)
{
   if (xinput == nullptr) {
      return;
   }
   QELXInputFreeDevices(display);
   free(xinput);
   xinput = nullptr;
}


bool
QELXInput_IsEnabled(void)
{
   return xinput != nullptr;
}


static void
QELXInputSelectDevice(Display *display, Window window, const QELXInputDevice *device)
{
   XEventClass classes[7];
   int count = 0;
   XDevice *handle = device->handle;
   XID id = handle->device_id;

   for (int i = 0; i < handle->num_classes; i++) {
      const XInputClassInfo &info = handle->classes[i];
      int base = info.event_type_base;
      switch (info.input_class) {
      case ButtonClass:
         VERIFY(count + 2 <= 7);
         // An event class holds the event type in its low eight bits and the device id above them.
         // With id 5 and base 69, press is 5 * 256 + 69 = 1349 and release is 1350.
         classes[count++] = (XEventClass)((id << 8) | (unsigned)(base));
         classes[count++] = (XEventClass)((id << 8) | (unsigned)(base + 1));
         xinput->buttonPressType = base;
         xinput->buttonReleaseType = base + 1;
         break;
      case KeyClass:
         VERIFY(count + 2 <= 7);
         classes[count++] = (XEventClass)((id << 8) | (unsigned)(base));
         classes[count++] = (XEventClass)((id << 8) | (unsigned)(base + 1));
         xinput->keyPressType = base;
         xinput->keyReleaseType = base + 1;
         break;
      case ValuatorClass:
         VERIFY(count + 1 <= 7);
         classes[count++] = (XEventClass)((id << 8) | (unsigned)(base));
         xinput->motionType = base;
         break;
      default:
         Log_Info("Unknown XInput class %d.\n", info.input_class);
         break;
      }
   }
   if (count > 0) {
      QELXlib_XSelectExtensionEvent(display, window, classes, count);
   }
}


void
QELXInput_SelectEvents(Display *display, Window window, int which)
{
   if (xinput == nullptr) {
      return;
   }
   for (int i = 0; i < xinput->deviceCount; i++) {
      const QELXInputDevice &device = xinput->devices[i];
      // Equality is enough: keyboards carry no extra bits and kind 0 is never stored, so whatever
      // is not a keyboard is a pointer.
      bool keyboard = device.kind == QELXINPUT_KIND_KEYBOARD;
      if ((keyboard && (which & QELXINPUT_SELECT_KEYBOARDS) != 0) ||
          (!keyboard && (which & QELXINPUT_SELECT_POINTERS) != 0)) {
         QELXInputSelectDevice(display, window, &device);
      }
   }
   xinput->selectedWhich = which;
   xinput->selectedWindow = window;
}


// Returns true when the event was a presence change, even if the rebuild found no device. The
// state then stays enabled with zero devices, and a later presence event can fill it again.
bool
QELXInput_HandleEvent(Display *display, XEvent *event)
{
   if (xinput == nullptr || xinput->presenceType < 0 || event->type != xinput->presenceType) {
      return false;
   }
   QELXInputFreeDevices(display);
   if (QELXInputBuildDeviceList(display) && xinput->selectedWhich != 0) {
      QELXInput_SelectEvents(display, xinput->selectedWindow, xinput->selectedWhich);
   }
   return true;
}


void
QELXInput_ReleaseExtensionKeys(Display *display)
{
   if (xinput == nullptr) {
      return;
   }
   for (int i = 0; i < xinput->deviceCount; i++) {
      const QELXInputDevice &device = xinput->devices[i];
      if (device.kind != QELXINPUT_KIND_KEYBOARD) {
         continue;
      }
      XDeviceState *state = QELXlib_XQueryDeviceState(display, device.handle);
      if (state == nullptr) {
         continue;
      }
      XInputClass *cls = state->data;
      for (int c = 0; c < state->num_classes; c++) {
         if (cls->c_class == KeyClass) {
            XKeyState *keys = (XKeyState *)cls;
            for (int k = 0; k < keys->num_keys; k++) {
               // One bit per keycode, lowest bit first: keycode 38 is byte 4, bit 6.
               if ((keys->keys[k / 8] & (1 << (k % 8))) != 0) {
                  QELXlib_XTestFakeDeviceKeyEvent(display, device.handle, (unsigned)k,
                                                  False, nullptr, 0, CurrentTime);
               }
            }
         }
         // The records differ in size, so the step is the length each one states, not the size of
         // XInputClass.
         cls = (XInputClass *)((char *)cls + cls->length);
      }
      QELXlib_XFreeDeviceState(state);
   }
}


int
QELXInput_DeviceCount(void)
{
   return xinput != nullptr ? xinput->deviceCount : 0;
}


// The string belongs to the device list, so a rebuild or QELXInput_Exit ends its life. A bad index
// gives null.
const char *
QELXInput_DeviceName(int index)
{
   return xinput != nullptr && index >= 0 && index < xinput->deviceCount
             ? xinput->devices[index].info->name : nullptr;
}


int
QELXInput_DeviceKind(int index)
{
   return xinput != nullptr && index >= 0 && index < xinput->deviceCount
             ? xinput->devices[index].kind : 0;
}
