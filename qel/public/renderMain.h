/*
 * renderMain.h --
 *
 *    Renderer selection and switching: chooses the renderer at power-on,
 *    restarts it when reset or lost, and runs the backend switch around
 *    every renderer change.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"

#define RENDERMAIN_NUM_RENDERERS 10

/* Renderer ids, by the names the selection log gives them. */
enum {
   RENDERMAIN_QELBASICOPS = 0,
   RENDERMAIN_SWRENDERER = 1,
   RENDERMAIN_DX11RENDERER = 2,
   RENDERMAIN_DX11BASICRENDERER = 3,
   RENDERMAIN_GLRENDERER = 4,
   RENDERMAIN_GLBASIC = 5,
   RENDERMAIN_MTLRENDERER = 6,
   RENDERMAIN_VKRENDERER = 7,
   RENDERMAIN_ISBRENDERER = 8,
   RENDERMAIN_DX12RENDERER = 9,
};

#ifdef __cplusplus
extern "C" {
#endif

bool RenderMain_PowerOn(void);
void RenderMain_PowerOff(void);
bool RenderMain_SwitchRenderer(int32_t id, bool fatal);
bool RenderMain_ResetRenderer(void);
bool RenderMain_LostRenderer(void);
void RenderMain_ProcessSwitchRequest(void);
void RenderMain_BeginSwitch(void);
void RenderMain_FinishSwitch(void);
int32_t RenderMain_GetCurrentRenderer(void);
const RenderOpsCaps *RenderMain_GetCaps(void);
uint32_t RenderMain_GetMaxTextureSize(void);
int32_t RenderMain_GetSelectedRenderer(void);
bool RenderMain_IsSwitching(void);
const char *RenderMain_RendererName(int32_t id);

/*
 * The table of a renderer this layer cannot name itself (GLRenderer,
 * GLBasic, VKRenderer), registered once by the program's start-up before power-on;
 * null removes it. Ids without a table stay disallowed.
 */
void RenderMain_RegisterTable(int32_t id, const RenderOps *ops);

/*
 * For tests: a table that stands in for renderer id's own (null restores
 * it), so selection can meet a second renderer with chosen capabilities.
 */
void RenderMain_SetTableForTest(int32_t id, const RenderOps *ops);

#ifdef __cplusplus
}
#endif
