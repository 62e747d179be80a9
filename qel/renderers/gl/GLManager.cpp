/*
 * GLManager.cpp --
 *
 *    glManager, the full GL renderer's one global record: what the host GL
 *    can do, the guest object tables, the id allocators, the shared GL
 *    objects and the start and exit sequence. The renderer's start
 *    operation runs GLManager_Init with the context current and the QEL
 *    lock held; its stop operation runs GLManager_Exit.
 *
 *    States: zeroed -> initialised [GLManager_Init] -> released
 *    [GLManager_Exit]. A refusal after the memory probe releases the record
 *    itself; a GL out-of-memory start leaves it initialised for the stop
 *    path to release.
 */
#include <string.h>

#include "GLContext.h"
#include "GLDrawState.h"
#include "GLManager.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "glHost.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

// One zero-filled record carries the state here, and the functions fall into two halves: a start
// that fills it and an exit that empties it. The start probes memory, identifies the driver, reads
// the host limits into fields and then builds the caches, vertex arrays and dummy target that
// draws lean on. A failed limit check stops the start, while a missing optional extension only
// lowers a flag or leaves a field at zero. Later calls read those fields to report capabilities,
// define surfaces and grow the dummy target and patch buffer. Surface ids and table slots differ
// by one throughout: id 7 lives in slot 8.
GLManager glManager;

namespace {

// GL leaves the output untouched when a query fails, so the zero set here is what the caller then
// sees. The minimum checks in GLManager_QueryCaps therefore treat a failed query as a limit that
// is too low.
int32_t
GLManagerGetInt(uint32_t name)
{
   GLint v = 0;
   kesh_glGetIntegerv(name, &v);
   return v;
}

// Subtracting one flips the lowest set bit and those below it, so the AND is zero when no other
// bit is set: 16 & 15 gives 0, while 12 & 11 gives 8. Negative values are ruled out first.
bool
GLManagerIsPowerOfTwo(int32_t v)
{
   return v >= 0 && (v & (v - 1)) == 0;
}

// Frees the array of pointers but not the objects its entries point to, so those have to be dealt
// with beforehand. It takes the table's address in order to null the owner's pointer, which makes
// a second call do nothing.
template <typename T>
void
GLManagerFreeTable(T ***table)
{
   if (*table != nullptr) {
      QELMemMgr_Free(QELMemKind_GLRenderer, *table);
      *table = nullptr;
   }
}

// A name of zero means the array was never created, or is already deleted, so this can run after a
// start that stopped half way.
void
GLManagerDeleteVAO(GLDrawVAO *vao)
{
   if (vao->name == 0) {
      return;
   }
   // Deleting the bound vertex array makes GL fall back to array zero, so the shadow has to
   // follow. The element array binding belongs to the vertex array object and changes with it,
   // hence the cached row is overwritten with ~0u instead of keeping a buffer name that no longer
   // holds.
   if (glStateShadow.vertexArray == vao->name) {
      glStateShadow.vertexArray = 0;
      glBufferBindings.rows[GLBUF_ELEMENT_ARRAY].name = ~0u;
   }
   GLuint n = vao->name;
   kesh_glDeleteVertexArrays(1, &n);
   vao->name = 0;
}

}  // namespace


/*
 *----------------------------------------------------------------------
 * The host capability check.
 *----------------------------------------------------------------------
 */

bool
GLManager_QueryCaps(void)
{
   // Relies on GLManager_Init having zeroed the record and set the vendor flags. Several fields
   // are written only when a version or extension is present and otherwise keep that zero, and
   // isNVIDIA is read further down. A false return can leave the record partly filled, and
   // GLManager_Init then runs GLManager_Exit.
   GLManager *m = &glManager;
// Pairs an extension's presence flag with its name as text, so the two cannot drift apart. Each
// list ends with an entry whose name is null.
#define EXT(n) KeshGLExtension{keshExt_##n.present, #n}
   const KeshGLExtension base[] = {EXT(GL_ARB_instanced_arrays), EXT(GL_ARB_sampler_objects),
                                   {0, nullptr}};
   const KeshGLExtension dx10[] = {
      EXT(GL_ARB_blend_func_extended), EXT(GL_ARB_shader_bit_encoding),
      EXT(GL_ARB_timer_query), EXT(GL_ARB_transform_feedback2),
      EXT(GL_ARB_transform_feedback3), {0, nullptr}};
   const KeshGLExtension dx10_1[] = {
      EXT(GL_ARB_texture_gather), EXT(GL_ARB_draw_buffers_blend),
      EXT(GL_ARB_texture_cube_map_array), EXT(GL_ARB_sample_shading),
      EXT(GL_ARB_texture_query_lod), EXT(GL_ARB_stencil_texturing), {0, nullptr}};
   const KeshGLExtension dx11[] = {
      EXT(GL_ARB_shader_storage_buffer_object), EXT(GL_ARB_robustness),
      EXT(GL_ARB_separate_shader_objects), EXT(GL_ARB_conservative_depth),
      EXT(GL_ARB_texture_compression_bptc), EXT(GL_ARB_arrays_of_arrays),
      EXT(GL_ARB_draw_indirect), EXT(GL_ARB_compute_shader),
      EXT(GL_ARB_texture_buffer_range), EXT(GL_ARB_shader_image_size),
      EXT(GL_ARB_shader_atomic_counters), EXT(GL_ARB_shading_language_packing),
      EXT(GL_ARB_gpu_shader5), EXT(GL_ARB_clear_buffer_object),
      EXT(GL_ARB_shader_image_load_store), EXT(GL_ARB_shading_language_420pack),
      {0, nullptr}};
#undef EXT

   // This comes first because later queries lean on it: the geometry limits and the profile mask
   // are core queries from 3.2 on.
   if (!KeshGL_HasGLVersion(3, 2)) {
      Log_Info("GLManager: Your host does not have OpenGL %d.%d support. 3D will be "
               "disabled.\n", 3, 2);
      return false;
   }
   if (!GLManager_CheckExtensions("GLManager: ", base)) {
      return false;
   }
   // The higher shading language version is tried first. Version 1.50 is the floor, and a host
   // below it is refused.
   if (KeshGL_HasGLSLVersion(400)) {
      m->glsl400 = 1;
      Log_Info("GLManager: Shader Version 4.00 supported\n");
   } else if (KeshGL_HasGLSLVersion(150)) {
      m->glsl400 = 0;
      Log_Info("GLManager: Shader Version 1.50 supported\n");
   } else {
      Log_Info("GLManager: Shader Version 1.50 not supported\n");
      return false;
   }

   m->maxCombinedTextureUnits = GLManagerGetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
   if (m->maxCombinedTextureUnits < 20) {
      Log_Info("GLManager: Not enough texture images supported (need %d).\n", 20);
      return false;
   }
   m->maxVertexTextureUnits = GLManagerGetInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
   m->maxFragmentTextureUnits = GLManagerGetInt(GL_MAX_TEXTURE_IMAGE_UNITS);
   m->maxGeometryTextureUnits = GLManagerGetInt(GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS);
   Log_Info("GLManager: Host supports %d vertex texture units, %d fragment texture units, %d "
            "geometry texture units and %d combined texture units.\n",
            m->maxVertexTextureUnits, m->maxFragmentTextureUnits, m->maxGeometryTextureUnits,
            m->maxCombinedTextureUnits);
   // The tessellation and compute limits are queried only from the versions that define them. On
   // older hosts the fields stay zero, which avoids raising a GL error for an unknown name.
   if (KeshGL_HasGLVersion(4, 0)) {
      m->maxTessControlTextureUnits = GLManagerGetInt(GL_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS);
      m->maxTessEvalTextureUnits = GLManagerGetInt(GL_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS);
      Log_Info("GLManager: Host supports %d tess control texture units, and %d tess eval "
               "texture units\n", m->maxTessControlTextureUnits, m->maxTessEvalTextureUnits);
   }
   // The fixed-index form restarts at the largest value of the index type in use, whereas the
   // older form compares against an index set by the program. Code that enables restart has to use
   // the token stored here.
   if (KeshGL_HasGLVersion(4, 3)) {
      m->maxComputeTextureUnits = GLManagerGetInt(GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS);
      Log_Info("GLManager: Host supports %d compute texture units\n", m->maxComputeTextureUnits);
      m->primitiveRestartCap = GL_PRIMITIVE_RESTART_FIXED_INDEX;
   } else {
      m->primitiveRestartCap = GL_PRIMITIVE_RESTART;
   }
   m->maxTextureSize = GLManagerGetInt(GL_MAX_TEXTURE_SIZE);

   // Rounds the host's limit down to a power of two and caps it at 16. A host reporting 6 steps
   // through 1, 2 and 4 and stops because 8 exceeds 6, so 4 is kept. Zero or less becomes 1, which
   // is also the value when multisampling is configured off, so maxSamples is at least 1
   // afterwards.
   if (qelGlobals.config.qel_gl_useMultisample) {
      int32_t s = GLManagerGetInt(GL_MAX_SAMPLES);
      if (s >= 16) {
         m->maxSamples = 16;
      } else if (s <= 0) {
         m->maxSamples = 1;
      } else {
         uint32_t p = 1;
         while (p * 2 <= (uint32_t)s) {
            p *= 2;
         }
         m->maxSamples = p;
      }
      Log_Info("GLManager: Host supports %dx multisampling.\n", (int)m->maxSamples);
   } else {
      m->maxSamples = 1;
   }

   if (KESH_HAS(GL_ARB_blend_func_extended)) {
      Log_Info("GLManager: Host supports %d dual-source blend draw buffers.\n",
               GLManagerGetInt(GL_MAX_DUAL_SOURCE_DRAW_BUFFERS));
   }
   // Without the extension maxViewports stays zero, so the test against 16 in the DX10 section
   // logs its message as well.
   if (KESH_HAS(GL_ARB_viewport_array)) {
      m->maxViewports = GLManagerGetInt(GL_MAX_VIEWPORTS);
      Log_Info("GLManager: Host supports %d viewports.\n", m->maxViewports);
   }
   if (KESH_HAS(GL_ARB_sampler_objects)) {
      Log_Info("GLManager: Using sampler objects.\n");
   }
   if (KESH_HAS(GL_ARB_texture_view)) {
      Log_Info("GLManager: Using texture views.\n");
   }

   // The vendor flag must already be set here, which is why GLManager_Init identifies the driver
   // before calling this function. The bounds checks need both an NVIDIA host and the config
   // option.
   m->nvidiaFBOWorkaround = m->isNVIDIA;
   m->constantBufferBoundsChecks =
      m->isNVIDIA && qelGlobals.config.qel_gl_extraConstantBufferBoundsChecks;
   m->useMapBufferRange = 1;

   m->maxVertexUniformBlocks = GLManagerGetInt(GL_MAX_VERTEX_UNIFORM_BLOCKS);
   int32_t fragBlocks = GLManagerGetInt(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
   int32_t geomBlocks = GLManagerGetInt(GL_MAX_GEOMETRY_UNIFORM_BLOCKS);
   m->maxUniformBufferBindings = GLManagerGetInt(GL_MAX_UNIFORM_BUFFER_BINDINGS);
   Log_Info("GLManager: Host supports %d uniform buffers %d vertex blocks %d fragment blocks "
            "and %d geometry blocks\n", m->maxUniformBufferBindings, m->maxVertexUniformBlocks,
            fragBlocks, geomBlocks);
   m->maxUniformBlockSize = GLManagerGetInt(GL_MAX_UNIFORM_BLOCK_SIZE);
   Log_Info("GLManager: Host supports %d byte uniform blocks.\n", m->maxUniformBlockSize);
   Log_Info("GLManager: Uniform buffer offset alignment is %d bytes.\n",
            GLManagerGetInt(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT));
   if (KESH_HAS(GL_ARB_shader_storage_buffer_object)) {
      m->ssboOffsetAlignment = GLManagerGetInt(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);
      Log_Info("GLManager: SSBO offset alignment is %d bytes.\n", m->ssboOffsetAlignment);
   }

   // Starts from the value for hosts without buffer ranges and narrows it by the offset alignment.
   // An alignment of 4 selects 0x80, 8 or 16 selects 0x1080, and 32 or more, or one that is not a
   // power of two, keeps 0x1880.
   m->bufferOffsetDims = 0x1880;
   if (KESH_HAS(GL_ARB_texture_buffer_range)) {
      int32_t a = GLManagerGetInt(GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT);
      m->textureBufferOffsetAlignment = a;
      Log_Info("GLManager: Texture buffer offset alignment is %d bytes.\n", a);
      if (GLManagerIsPowerOfTwo(a) && a <= 4) {
         m->bufferOffsetDims = 0x80;
      } else if (GLManagerIsPowerOfTwo(a) && a <= 16) {
         m->bufferOffsetDims = 0x1080;
      }
   }

   m->maxGeometryTotalOutputComponents = GLManagerGetInt(GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS);
   Log_Info("GLManager: Host supports %d total geometry output components.\n",
            m->maxGeometryTotalOutputComponents);
   m->maxGeometryOutputVertices = GLManagerGetInt(GL_MAX_GEOMETRY_OUTPUT_VERTICES);
   Log_Info("GLManager: Host supports %d geometry output vertices.\n",
            m->maxGeometryOutputVertices);
   m->maxTransformFeedbackInterleavedComponents =
      GLManagerGetInt(GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS);
   Log_Info("GLManager: Host supports %d total interleaved transform feedback output "
            "components.\n", m->maxTransformFeedbackInterleavedComponents);
   m->maxGeometryUniformComponents = GLManagerGetInt(GL_MAX_GEOMETRY_UNIFORM_COMPONENTS);
   Log_Info("GLManager: Host supports %d geometry uniform components.\n",
            m->maxGeometryUniformComponents);

   // Works out how many vertices one stipple draw can take, as the smallest of three limits. 128
   // uniform components are set aside and the rest counted at four per vertex, while outputs are
   // counted at five per vertex. With 1024 uniform components, 1024 total outputs and 256 output
   // vertices, that is 896 / 4 = 224, 1024 / 5 = 204 and 256, so 204 is stored. Fewer than 132
   // uniform components give zero.
   int32_t u = m->maxGeometryUniformComponents - 128;
   int32_t c = u >= 4 ? u / 4 : 0;
   int32_t t = m->maxGeometryTotalOutputComponents / 5;
   int32_t v = t < m->maxGeometryOutputVertices ? t : m->maxGeometryOutputVertices;
   m->stippleVerticesPerDraw = v < c ? v : c;
   Log_Info("GLManager: Host is capable of HQ line stipple emulation with %d vertices per "
            "draw.\n", m->stippleVerticesPerDraw);
   if (qelGlobals.config.qel_gl_emulatePointSprite) {
      Log_Info("GLManager: Emulating point sprites with quads.\n");
   }

   // The feature levels form a ladder: 10.1 is examined only when 10 holds, and 11 only when 10.1
   // does. The two upper flags are only ever set here, never cleared, so their false state comes
   // from the zeroed record. Missing texture views or viewports are logged without lowering a
   // level.
   m->hasDX10 = 1;
   if (!GLManager_CheckExtensions("GLManagerDX10: ", dx10)) {
      Log_Info("Required DX10 extensions missing, DX10 support disabled.\n");
      m->hasDX10 = 0;
   } else {
      if (!KESH_HAS(GL_ARB_texture_view)) {
         Log_Info("GLManager: Missing accelerated texture views, performance may be poor in "
                  "some cases.\n");
      }
      if (!KESH_HAS(GL_ARB_viewport_array)) {
         Log_Info("GLManager: Missing multiple viewport extension.\n");
      }
      if (m->maxViewports < 16) {
         Log_Info("GLManager: Not enough viewports supported (need %d). DX10 will not be fully "
                  "supported.\n", 16);
      }
   }
   if (m->hasDX10) {
      if (!GLManager_CheckExtensions("GLManagerDX10.1: ", dx10_1)) {
         Log_Info("Required DX10.1 extensions missing, DX10.1 support disabled.\n");
      } else {
         m->hasDX10_1 = 1;
         if (!GLManager_CheckExtensions("GLManagerDX11: ", dx11)) {
            Log_Info("Required DX11 extensions missing, DX11 support disabled.\n");
         } else {
            m->hasDX11 = 1;
            if (!KESH_HAS(GL_ARB_bindless_texture)) {
               Log_Info("GLManager: Missing bindless textures, can only use %d textureunits per "
                        "stage.\n", m->maxVertexTextureUnits);
            }
            if (!KESH_HAS(GL_ARB_enhanced_layouts)) {
               Log_Info("GLManager: Missing enhanced layouts, some streamout draws will "
                        "notrender correctly.\n");
            }
         }
      }
   }
   // Depends on the ladder above having settled hasDX11.
   m->numGraphicsStages = m->hasDX11 ? 5 : 3;

   // Unlike the feature levels, too few clip distances or draw buffers refuse the host outright.
   if (GLManagerGetInt(GL_MAX_CLIP_DISTANCES) < 8) {
      Log_Info("GLManager: Too few clip distances supported\n");
      return false;
   }
   if (GLManagerGetInt(GL_MAX_DRAW_BUFFERS) < 8) {
      Log_Info("GLManager: Too few draw buffers supported\n");
      return false;
   }
   m->compatProfile =
      (GLManagerGetInt(GL_CONTEXT_PROFILE_MASK) & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
   Log_Info("GLManager: using %s profile\n", m->compatProfile ? "compatibility" : "core");
   // The stride limit can be queried only from GL 4.4; older hosts are given 2048.
   m->maxVertexAttribStride =
      KeshGL_HasGLVersion(4, 4) ? GLManagerGetInt(GL_MAX_VERTEX_ATTRIB_STRIDE) : 2048;
   Log_Info("GLManager: maxVertAttrStride = %d\n", m->maxVertexAttribStride);
   m->maxVertexAttribs = GLManagerGetInt(GL_MAX_VERTEX_ATTRIBS);
   Log_Info("GLManager: max vertex attributes = %d.\n", m->maxVertexAttribs);
   // A setting of -1 keeps the host's value. Any other number replaces it as it stands, without
   // being compared with what the host reported.
   if (qelGlobals.config.qel_gl_maxVertexAttrs != -1) {
      m->maxVertexAttribs = qelGlobals.config.qel_gl_maxVertexAttrs;
      Log_Info("GLManager: override max vertex attribute = %d.\n", m->maxVertexAttribs);
   }
   m->gl44 = KeshGL_HasGLVersion(4, 4);
   return GLHost_CheckHostCaps();
}


/*
 *----------------------------------------------------------------------
 * Start and exit.
 *----------------------------------------------------------------------
 */

bool
GLManager_Init(void)
{
   // The order matters: zero the record, identify the driver, check the host, then create GL
   // objects. Later steps read flags set by earlier ones, and GLManager_Exit relies on untouched
   // fields being zero or null.
   GLManager *m = &glManager;
   memset(m, 0, sizeof *m);

   // A one-byte allocation, freed straight away, tests whether the renderer's memory kind can
   // supply anything at all. Nothing else has been created yet, so this refusal returns without
   // calling GLManager_Exit.
   void *probe = QELMemMgr_TryAlloc(QELMemKind_GLRenderer, 1);
   if (probe == nullptr) {
      Log_Info("GLManager: Unable to start: Insufficient memory reservation\n");
      return false;
   }
   QELMemMgr_Free(QELMemKind_GLRenderer, probe);
   m->initialized = 1;
   GLDraw_ResetState();
   m->resetRecovery = KESH_HAS(GL_ARB_robustness) && qelGlobals.config.qel_gl_useResetRecovery;

   GLContextMux_Init();

   m->fboCacheSize = 512;
   // Zeroed tables make a null pointer mean an empty slot, which the loops in GLManager_Exit and
   // the surface code depend on.
   m->surfaces = (GLSurface **)QELMemMgr_Calloc(QELMemKind_GLRenderer, GLMANAGER_NUM_SURFACES,
                                                sizeof(GLSurface *));
   m->shaders = (GLShader **)QELMemMgr_Calloc(QELMemKind_GLRenderer, GLMANAGER_NUM_SHADERS,
                                              sizeof(GLShader *));
   m->queries = (GLQuery **)QELMemMgr_Calloc(QELMemKind_GLRenderer, GLMANAGER_NUM_QUERIES,
                                             sizeof(GLQuery *));
   VERIFY(QELRenderOps_IdAllocatorInit(&m->contextIds, 16, 512));
   VERIFY(QELRenderOps_IdAllocatorInit(&m->queryIds, 256, 4112));

   // AMD drivers report either of two vendor strings, so both are matched.
   m->isAMD = KeshGL_VendorContains("ATI Tech") || KeshGL_VendorContains("AMD");
   m->isNVIDIA = KeshGL_VendorContains("NVIDIA");
   m->isIntel = KeshGL_VendorContains("Intel");
   m->isIntelHD3000 = m->isIntel && KeshGL_RendererContains("HD Graphics 3000");

   // Refuses software rasterisers and virtual adapters by vendor and renderer text, unless the
   // config allows them. It runs before the capability check, so such a host is turned away
   // whatever limits it reports.
   if (!qelGlobals.config.qel_gl_allowSoftwareAndNelvorDrivers &&
       ((KeshGL_VendorContains("Nelvor") &&
         (KeshGL_RendererContains("SVGA3D") || KeshGL_RendererContains("llvmpipe"))) ||
        (KeshGL_VendorContains("Mesa") && KeshGL_RendererContains("Software")))) {
      Log_Info("Disabling GL due to software/Nelvor card found.\n");
      GLManager_Exit();
      return false;
   }

   if (!GLManager_QueryCaps()) {
      GLManager_Exit();
      return false;
   }

   Shim3D_SetAllDirty(&m->dirtyState);
   /* The framebuffer-object and texture-view caches are made below, after the samplers. */
   GLShader_ResetBoundShaders();

   kesh_glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
   kesh_glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);

   // The calls short-circuit, so after one failure the remaining arrays are not attempted. Their
   // names stay zero and GLManagerDeleteVAO skips them during the release.
   if (!GLDraw_CreateVAO(&m->mainVAO) || !GLDraw_CreateVAO(&m->quadVAO) ||
       !GLDraw_CreateVAO(&m->streamVAO)) {
      Log_Info("%s: Failed to allocate GL VAO.\n", "GLManagerInitContext");
      GLManager_Exit();
      return false;
   }
   // A core profile has no usable default vertex array, so one must be bound before any attribute
   // setup or draw.
   GLState_BindVertexArray(m->mainVAO.name);

   // On for any host with tessellation shaders; without them, on for every vendor but NVIDIA.
   m->perDrawSeamlessCubeMap = KESH_HAS(GL_ARB_tessellation_shader) ? 1 : !m->isNVIDIA;
   // Core profiles dropped this enable and treat point sprites as permanently on, so calling it
   // there would raise a GL error.
   if (m->compatProfile) {
      kesh_glEnable(GL_POINT_SPRITE);
   }
   // These default levels apply when a draw has an evaluation shader but no control shader; ones
   // leave a patch undivided.
   if (KESH_HAS(GL_ARB_tessellation_shader)) {
      const GLfloat ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      kesh_glPatchParameterfv(GL_PATCH_DEFAULT_OUTER_LEVEL, ones);
      kesh_glPatchParameterfv(GL_PATCH_DEFAULT_INNER_LEVEL, ones);
   }

   GLState_Init();
   GLState_InitMiscState(&m->miscState);
   m->hasES2Compatibility = KESH_HAS(GL_ARB_es2_compatibility);
   // Written after GLState_InitMiscState so that these values are the ones left in place. The
   // manager's state and both draw records have to agree on origin and depth range, otherwise
   // images would flip or depth would be mapped differently between paths.
   if (KESH_HAS(GL_ARB_clip_control)) {
      m->miscState.clipOrigin = GL_UPPER_LEFT;
      m->miscState.clipDepthMode = GL_ZERO_TO_ONE;
      /* The shaders leave y and depth to the clip control: the draws apply it too. */
      glDrawState.graphicsMisc.clipOrigin = glDrawState.computeMisc.clipOrigin = GL_UPPER_LEFT;
      glDrawState.graphicsMisc.clipDepthMode = glDrawState.computeMisc.clipDepthMode =
         GL_ZERO_TO_ONE;
   }
   // The mask has every bit set except 0x200.
   if (!m->compatProfile) {
      /* Line width and stipple are applied only in a compatibility profile. */
      m->miscState.dirty = 0xFFFFFDFF;
   }
   m->hasTextureSwizzle = KESH_HAS(GL_EXT_texture_swizzle) || KESH_HAS(GL_ARB_texture_swizzle);
   m->hasStencilTexturing = KESH_HAS(GL_ARB_stencil_texturing);

   GLManagerUtil_QuadInit();
   GLSurfaceTexture_InitTransferPool();
   GLManager_CreateZeroVertexBuffer();
   GLManager_CreateZeroIndexBuffer();
   GLSampler_InitCache();
   // The view cache is made before the framebuffer cache, and GLManager_Exit tears the two down in
   // the opposite order.
   GLTextureView_CreateCache();
   GLFBO_CreateCache();
   GLChangeMap_Init();

   if (kesh_glGetError() == GL_OUT_OF_MEMORY) {
      Log_Info("GLManager: Unable to start: out of memory.\n");
      return false;
   }
   GLManagerUtil_CheckError();

   // The config option raises both line width limits from 1 to 10, and GLManager_FillRendererCaps
   // reports the same flag.
   m->cadLines = qelGlobals.config.qel_gl_cadLines;
   m->lineWidthLimit = m->lineWidthLimit2 = m->cadLines ? 10.0f : 1.0f;

   GLQuirk_Check();

   // With grow false the zero sizes are ignored and a 4 by 4 target is made. It has to exist
   // before the bind below, which does nothing without a view.
   GLManager_EnsureDummyRenderTarget(0, 0, false);
   GLManager_BindDummyFramebuffer();

   GLShader_Init();
   GLState_ResetBufferBindings();
   return true;
}


// Also serves as the clean-up for a start refused part way, so tables are tested for null and zero
// names are skipped. Objects go before the tables that point to them.
void
GLManager_Exit(void)
{
   GLManager *m = &glManager;
   GLShader_Exit();
   if (m->shaders != nullptr) {
      for (uint32_t i = 0; i < GLMANAGER_NUM_SHADERS; i++) {
         // The shader's contents, its memory and the table are released in three steps, and the
         // shader's memory goes back to a different memory kind from the table's.
         if (m->shaders[i] != nullptr) {
            GLShader_DestroyShader(m->shaders[i]);
            QELMemMgr_Free(QELMemKind_GLShader, m->shaders[i]);
            m->shaders[i] = nullptr;
         }
      }
   }
   GLChangeMap_Exit();
   GLSampler_ExitCache();
   GLSurfaceTexture_ReleaseTransferPool();
   GLManager_DestroyZeroVertexBuffer();
   GLManager_DestroyZeroIndexBuffer();
   GLManagerUtil_QuadExit();
   GLStreamBuffer_Exit(&m->vertexStream);
   // Must come before the surface loop. It destroys the dummy view ahead of its surface and clears
   // the slot, so the loop does not destroy that surface a second time.
   GLManager_DestroyDummyRenderTarget();
   if (m->patchBuffer != 0) {
      GLManager_DestroyPatchBuffer();
   }
   if (m->surfaces != nullptr) {
      for (uint32_t i = 0; i < GLMANAGER_NUM_SURFACES; i++) {
         GLSurface_Destroy(m->surfaces[i]);
         m->surfaces[i] = nullptr;
      }
   }
   GLManagerFreeTable(&m->surfaces);
   /* After the buffers, which may hold stream-output references on contexts. */
   GLContextMux_Exit();
   GLManagerFreeTable(&m->shaders);
   GLManagerFreeTable(&m->queries);
   QELRenderOps_IdAllocatorDestroy(&m->contextIds);
   QELRenderOps_IdAllocatorDestroy(&m->queryIds);
   /* Each surface took its cached views and framebuffers with it. */
   GLFBO_DestroyCache();
   GLTextureView_DestroyCache();
   GLManagerDeleteVAO(&m->mainVAO);
   GLManagerDeleteVAO(&m->quadVAO);
   GLManagerDeleteVAO(&m->streamVAO);
   m->initialized = 0;
}


// Calls GLManagerUtil_CheckError before the first query so that an error left by earlier work is
// not blamed on it. After that, each query is followed by its own check and has a fallback: point
// size 1, volume extent 256, anisotropy 2.
void
GLManager_FillRendererCaps(RenderOpsCaps *caps)
{
   GLManagerUtil_CheckError();
   if (caps == nullptr) {
      return;
   }
   memset(caps, 0, sizeof *caps);
   caps->has3D = 1;
   GLfloat range[2] = {1.0f, 1.0f};
   kesh_glGetFloatv(GL_POINT_SIZE_RANGE, range);
   // The query returns the smallest and largest size, and the second is the one reported.
   caps->maxPointSize = GLManagerUtil_CheckError() ? 1.0f : range[1];
   caps->maxTextureSize = (uint32_t)glManager.maxTextureSize;
   int32_t v3d = GLManagerGetInt(GL_MAX_3D_TEXTURE_SIZE);
   caps->maxVolumeExtent = GLManagerUtil_CheckError() ? 256 : (uint32_t)v3d;
   caps->maxAnisotropy = 2;
   if (KESH_HAS(GL_EXT_texture_filter_anisotropic)) {
      GLfloat a = 0;
      kesh_glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &a);
      if (!GLManagerUtil_CheckError()) {
         caps->maxAnisotropy = (uint32_t)a;
      }
   }
   caps->capByte1 = glManager.cadLines;
   caps->capByte2 = 1;
   caps->capLimit = 14;
   // These stay zero from the memset unless the host has both DX10.1 and more than one sample. A
   // DX11 host with multisampling configured off therefore reports capByte4 as zero, and
   // capByte10, copied from it at the end, as zero too.
   if (glManager.hasDX10_1 && glManager.maxSamples > 1) {
      caps->capByte3 = 1;
      caps->capByte4 = glManager.hasDX11;
      caps->capByte5 = caps->capByte6 = caps->capByte7 = 1;
   }
   caps->capByte8 = qelGlobals.config.qel_gl_useLogicOps;
   caps->capByte9 = 1;
   caps->maxSampleCount = 4;
   caps->capByte10 = caps->capByte4;
}


/*
 *----------------------------------------------------------------------
 * The dummy render target and the patch buffer.
 *----------------------------------------------------------------------
 */

void
GLManager_EnsureDummyRenderTarget(uint32_t width, uint32_t height, bool grow)
{
   GLManager *m = &glManager;
   // A non-zero width is the mark that a target was set up, which is why a requested size of zero
   // is raised to 1 below.
   bool exists = m->dummyRTWidth != 0;
   // Without grow, an existing target of any size will do. With grow, a target too small in either
   // direction is destroyed and replaced at exactly the requested size: asking for 128 by 32 when
   // 64 by 64 exists yields 128 by 32, not 128 by 64.
   if (!grow) {
      if (exists) {
         return;
      }
      width = height = 4;
   } else {
      if (exists && width <= m->dummyRTWidth && height <= m->dummyRTHeight) {
         return;
      }
      GLManager_DestroyDummyRenderTarget();
   }
   width = width != 0 ? width : 1;
   height = height != 0 ? height : 1;
   // Recorded before anything is created, so a failed attempt is remembered too. Later calls for
   // the same or a smaller size return early instead of trying again.
   m->dummyRTWidth = width;
   m->dummyRTHeight = height;
   /* Its id comes from the render-ops layer; without that layer only the size is kept. */
   if (renderOpsState.surfaceIds.bits == nullptr) {
      return;
   }
   uint32_t sid = QELRenderOps_AllocSurfaceId(&renderOpsState.surfaceIds);
   // The surface goes into slot sid + 1, so an id whose slot would fall past the table is handed
   // back.
   if (sid + 1 >= GLMANAGER_NUM_SURFACES) {
      QELRenderOps_FreeSurfaceId(&renderOpsState.surfaceIds, sid);
      return;
   }
   GLManager_DefineSurface(sid, SVGA3D_R8_UNORM, GLSURF_DIM_2D, GLSURF_USAGE_DEFAULT,
                           GLSURF_BIND_RT, 0, 1, 0, 0, width, height, 1, 1, 0);
   m->dummyRTSurfaceId = sid;
   m->dummyRTView = GLTextureView_CreateEx(GLVIEW_TYPE_RT, sid, SVGA3D_R8_UNORM, GLVIEW_DIM_2D,
                                           0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   // Undoes the surface, its slot and its id together. dummyRTSurfaceId keeps the freed number,
   // but the destroy function reads it only behind a non-null view.
   if (m->dummyRTView == nullptr) {
      GLSurface_Destroy(m->surfaces[sid + 1]);
      m->surfaces[sid + 1] = nullptr;
      QELRenderOps_FreeSurfaceId(&renderOpsState.surfaceIds, sid);
   }
}


// Does nothing when the target could not be created, leaving the current draw framebuffer bound.
void
GLManager_BindDummyFramebuffer(void)
{
   if (glManager.dummyRTView != nullptr) {
      GLFBO_BindViewQuiet(glManager.dummyRTView, GL_DRAW_FRAMEBUFFER);
   }
}


void
GLManager_DestroyDummyRenderTarget(void)
{
   GLManager *m = &glManager;
   /* The view stands for both: a surface without its view was never kept. */
   if (m->dummyRTView != nullptr) {
      // The view goes before the surface it looks at, and the id is given back last, once its slot
      // is empty and can be filled again.
      GLTextureView_Destroy(m->dummyRTView);
      uint32_t sid = m->dummyRTSurfaceId;
      if (m->surfaces != nullptr) {
         GLSurface_Destroy(m->surfaces[sid + 1]);
         m->surfaces[sid + 1] = nullptr;
      }
      if (renderOpsState.surfaceIds.bits != nullptr) {
         QELRenderOps_FreeSurfaceId(&renderOpsState.surfaceIds, sid);
      }
   }
   m->dummyRTView = nullptr;
   m->dummyRTSurfaceId = 0;
   // Zero width makes the next GLManager_EnsureDummyRenderTarget call build a new target.
   m->dummyRTWidth = m->dummyRTHeight = 0;
}


// Deletes the texture before the buffer that backs it, then zeroes the capacity so that the next
// request for one or more elements allocates again.
void
GLManager_DestroyPatchBuffer(void)
{
   GLManager *m = &glManager;
   if (m->patchBufferTexture != 0) {
      GLuint t = m->patchBufferTexture;
      kesh_glDeleteTextures(1, &t);
   }
   GLState_DeleteBuffer(&m->patchBuffer);
   m->patchBuffer = m->patchBufferTexture = m->patchBufferCapacity = 0;
}


// Makes room for at least the given number of 16-byte elements, each one RGBA32F texel: 1000
// elements take 16000 bytes. The buffer only grows, and its old contents are not carried over.
void
GLManagerRecreatePatchBufferAndView(uint32_t elements)
{
   GLManager *m = &glManager;
   static const char kName[] = "GLManagerRecreatePatchBufferAndView";
   if (m->patchBufferCapacity >= elements) {
      return;
   }
   /* 64-bit: a large count would wrap the byte size in 32 bits. */
   uint64_t bytes = (uint64_t)elements * 16;
   if (m->patchBuffer != 0) {
      GLManager_DestroyPatchBuffer();
   }
   GLuint name = GLState_GenBuffer();
   // The capacity is stored even though no buffer exists, so the same request does not retry on
   // every call; only a larger one does. Callers cannot take a sufficient capacity as proof that
   // there is a buffer.
   if (name == 0) {
      Log_Info("%s: Failed to allocate patch gl buffer.\n", kName);
      m->patchBufferCapacity = elements;
      return;
   }
   m->patchBuffer = name;
   Log_Info("%s: Creating %llu size patch buffer.\n", kName, (unsigned long long)bytes);
   GLState_DefineBuffer(GLBUF_TEXTURE, name, bytes, nullptr, GL_STREAM_DRAW);
   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   m->patchBufferCapacity = elements;
   if (tex == 0) {
      GLState_DeleteBuffer(&m->patchBuffer);
      Log_Info("%s: Failed to allocate patch gl view.\n", kName);
      return;
   }
   m->patchBufferTexture = tex;
   // Attaching the buffer requires binding the new texture on the active unit, so the previous
   // binding is saved and put back to leave the caller's texture state unchanged.
   GLint saved = GLManagerGetInt(GL_TEXTURE_BINDING_BUFFER);
   kesh_glBindTexture(GL_TEXTURE_BUFFER, tex);
   kesh_glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, name);
   kesh_glBindTexture(GL_TEXTURE_BUFFER, (GLuint)saved);
}


// The second memset clears everything in the draw record ahead of depthTest, so a field added
// before that member would be wiped here as well.
void
GLManager_ClearDrawFlags(void)
{
   memset(glManager.drawFlags, 0, 8);
   /* The draw path's eight flags lead its record. */
   memset(&glDrawState, 0, offsetof(GLDrawState, depthTest));
}


// Answers for feature numbers 0 to 11, and any other number is a caller error that ends in
// NOT_REACHED. Only 5 and 6 depend on the config; the other answers are fixed.
bool
GLManager_HasFeature(uint32_t feature)
{
   switch (feature) {
   case 1: case 8: case 9: case 11:
      return true;
   case 5:
      return !qelGlobals.config.qel_gl_cpuChangeMap;
   case 6:
      return qelGlobals.config.qel_gl_allowTransferFromBuffer;
   case 0: case 2: case 3: case 4: case 7: case 10:
      return false;
   default:
      NOT_REACHED();
   }
}


/* Creation fails only on exhausted memory, which is fatal anyway. */
GLSurface *
GLManager_DefineSurface(uint32_t sid, uint32_t format, uint32_t dimension, uint32_t usage,
                        uint32_t bindFlags, uint32_t miscFlags, uint32_t numMipLevels,
                        uint32_t sampleCount, uint32_t sampleQuality, uint32_t width,
                        uint32_t height, uint32_t depth, uint32_t arraySize,
                        uint32_t structureStride)
{
   // Slot sid + 1 must lie inside the table. The slot's old pointer is not examined before being
   // replaced, so the caller has to have emptied it. The table then holds the surface until it is
   // destroyed, at the latest in GLManager_Exit.
   VERIFY(sid + 1 < GLMANAGER_NUM_SURFACES);
   GLSurface *s = GLSurface_CreateSurface(sid, format, dimension, usage, bindFlags, miscFlags,
                                          numMipLevels, sampleCount, sampleQuality, width,
                                          height, depth, arraySize, structureStride);
   VERIFY(s != nullptr);
   glManager.surfaces[sid + 1] = s;
   return s;
}
