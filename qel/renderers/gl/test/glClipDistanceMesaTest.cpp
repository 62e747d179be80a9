/*
 * Clip distances of a translated vertex program drawn on llvmpipe: each
 * declared component of a clip-distance register is a distance of its
 * own, enabled through the shader's clip-distance mask, so a quad whose
 * distance goes negative over its left half keeps its right half only.
 */
#include "glStageFixture.h"

#include <string>

namespace nvltest {
namespace {

// Adds nothing to the fixture. It gives these tests their suite name, while StartStages, target
// and rectProgram are inherited.
class GLClipDistanceMesa : public GLStageFixture {};

/*
 * glslangValidator knows the cull built-in only from GLSL 4.50 on, where it
 * is core; the driver takes it at 4.00 through the extension.
 */
std::string
ValidateCullStage(std::string text, const char *extension)
{
   // The text is taken by value, so only the validator sees the raised version and the caller
   // links the text it assembled. The 13 replaced characters are the whole version line with its
   // newline. A text without exactly that line is validated as it stands.
   size_t at = text.find("#version 400\n");
   if (at != std::string::npos) {
      text.replace(at, 13, "#version 450\n");
   }
   return GLTest_ValidateStage(text, extension);
}

/*
 * A program of the two assembled stages, their translations freed; *loc is
 * where the vertex stage's first input (the corner) is bound.
 */
void
LinkCorners(GLTestStage *vs, GLTestStage *ps, GLuint *prog, GLint *loc)
{
   char attrib[16];
   // The name is read from the usage, so this has to come before the translations are freed. A
   // failed assertion returns from this helper only and leaves *prog and *loc as the caller set
   // them, which is why callers start from 0 and -1 and check HasFatalFailure() afterwards.
   ASSERT_TRUE(GLShaderURGO_AttribName(&vs->shader.usage, 0, attrib, sizeof attrib));
   *prog = GLTest_LinkProgram(vs->text.c_str(), ps->text.c_str());
   // From here on the callers may use vs->text and ps->text, which their failure messages still
   // print, but not the shader structs.
   GLShader_FreeTranslation(&vs->shader);
   GLShader_FreeTranslation(&ps->shader);
   *loc = kesh_glGetAttribLocation(*prog, attrib);
}

/* The clip planes a stage with this clip-distance mask needs. */
void
EnableClipDistances(uint32_t mask)
{
   // The GL enums are consecutive, so bit i selects plane i: mask 0x7 enables planes 0, 1 and 2.
   // Planes outside the mask stay off because clipping against an enabled distance that the shader
   // never writes is undefined.
   for (uint32_t i = 0; i < 8; i++) {
      if ((mask >> i) & 1) {
         kesh_glEnable(GL_CLIP_DISTANCE0 + i);
      }
   }
}

// Takes no mask and turns off all eight planes, so a case that enabled four of them cannot leave
// two on for a following program that writes only two.
void
DisableClipDistances()
{
   for (uint32_t i = 0; i < 8; i++) {
      kesh_glDisable(GL_CLIP_DISTANCE0 + i);
   }
}

/* Columns of the 16 x 16 target holding a drawn pixel, the number drawn and how many are green. */
void
ReadColumns(const GLTestTarget &target, uint32_t *columns, int *pixels, int *green)
{
   *columns = 0;
   *pixels = 0;
   *green = 0;
   // Bit x stands for column x, so the right half, columns 8 to 15, reads 0xFF00. One drawn pixel
   // is enough to set a bit, so callers also compare the pixel count to prove that the columns are
   // full.
   for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
         // Counts as drawn whatever differs from zero, so the target must have been cleared to
         // zero first. Green is compared as an exact value, so a pixel with a weaker green is
         // counted in *pixels but not in *green.
         if (target.Pixel(x, y) != 0) {
            *columns |= 1u << x;
            (*pixels)++;
            *green += target.Pixel(x, y) == 0x00FF00FFu;
         }
      }
   }
}

TEST_F(GLClipDistanceMesa, EveryDeclaredComponentClipsOnItsOwn)
{
   StartStages();
   // A fatal failure or a skip inside StartStages returns only from StartStages, so the test
   // itself has to stop here before it makes any GL call.
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   /* IN[0] is the quad's corner: x runs -1 to 1 left to right, w is 1. */
   struct {
      const char *name;
      // Spliced in after the position output, so clip-distance registers start at OUT[1].
      const char *declarations;
      // Instructions numbered between the fixed 0, which copies the position, and the fixed 9,
      // which returns.
      const char *writes;
      // One bit per declared component, counted on across registers: xy of the first register
      // takes bits 0 and 1, x of the second takes bit 2, giving 0x7.
      uint32_t mask;
      // Expected result of ReadColumns. A distance equal to x is -0.0625 at the centre of column 7
      // and 0.0625 at column 8, so the cut falls between pixel centres and the halves are exact.
      uint32_t columns;
      bool pixelReadsDistance;   /* green from the second component, else constant green */
   } cases[] = {
      {"second component clips the left half", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].wxww\n", 0x3, 0xFF00, false},
      {"first component clips the right half", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].x, -IN[0].xxxx\n2: MOV OUT[1].y, IN[0].wwww\n", 0x3, 0x00FF, false},
      {"fourth of four clips the left half", "DCL OUT[1], CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1], IN[0].wwwx\n", 0xF, 0xFF00, false},
      {"second register follows the first one's components",
       "DCL OUT[1].xy, CLIP_DISTANCE[0]\nDCL OUT[2].x, CLIP_DISTANCE[1]\n",
       "1: MOV OUT[1].xy, IN[0].wwww\n2: MOV OUT[2].x, IN[0].xxxx\n", 0x7, 0xFF00, false},
      {"distances positive everywhere keep the whole quad", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].wwww\n", 0x3, 0xFFFF, false},
      {"pixel stage reads the second component it was given", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].xwww\n", 0x3, 0xFF00, true},
   };
   // Four vertices of x, y, z, w in triangle-strip order: bottom left, bottom right, top left, top
   // right.
   static const float kCorners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
   GLuint vbo = 0;
   kesh_glGenBuffers(1, &vbo);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, vbo);
   kesh_glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
   for (const auto &c : cases) {
      GLTestStage vs, ps;
      GLTest_TranslateStage(&vs, std::string("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n") +
                                    c.declarations + "0: MOV OUT[0], IN[0]\n" + c.writes +
                                    "9: RET\n");
      GLTest_TranslateStage(&ps, c.pixelReadsDistance
                                    ? "FRAG\nDCL IN[0].xy, CLIP_DISTANCE[0], LINEAR\n"
                                      "DCL OUT[0], COLOR\nDCL CONST[0]\n"
                                      "0: MOV OUT[0], CONST[0]\n1: MOV OUT[0].y, IN[0].yyyy\n"
                                      "2: RET\n"
                                    : "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                                      "0: MOV OUT[0], CONST[0]\n1: RET\n");
      ASSERT_FALSE(HasFatalFailure());
      // Checked before LinkCorners, which frees the translation holding the mask. Later steps use
      // c.mask for the same reason.
      EXPECT_EQ(vs.shader.clipDistanceMask, c.mask) << c.name;
      GLTest_AssembleVertexPixel(&vs, &ps);
      EXPECT_EQ(GLTest_ValidateStage(vs.text, ".vert"), "") << c.name << "\n" << vs.text;
      EXPECT_EQ(GLTest_ValidateStage(ps.text, ".frag"), "") << c.name << "\n" << ps.text;
      GLuint prog = 0;
      GLint loc = -1;
      LinkCorners(&vs, &ps, &prog, &loc);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_GE(loc, 0) << c.name << "\n" << vs.text;
      // The null pointer is offset 0 into the vertex buffer bound above. The location belongs to
      // the program just linked, so the attribute is set up in each pass and disabled again at its
      // end.
      kesh_glVertexAttribPointer((GLuint)loc, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      kesh_glEnableVertexAttribArray((GLuint)loc);
      EnableClipDistances(c.mask);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      // Uniform calls act on the current program, hence the switch just before. In the
      // pixel-reading case the constant's green is 0, so green can come only from the second
      // distance, which is w = 1. Reading the first one instead would give a green that varies
      // with x.
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, c.pixelReadsDistance ? 0 : 1,
                       0, 1);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      uint32_t columns;
      int pixels, green;
      ReadColumns(*target, &columns, &pixels, &green);
      EXPECT_EQ(columns, c.columns) << c.name << "\n" << vs.text;
      // Each expected column must be filled over 16 rows: 0xFF00 has 8 bits set, so 8 * 16 = 128
      // pixels.
      EXPECT_EQ(pixels, 16 * __builtin_popcount(c.columns)) << c.name;
      EXPECT_EQ(green, pixels) << c.name << "\n" << ps.text;
      DisableClipDistances();
      kesh_glDisableVertexAttribArray((GLuint)loc);
      GLTest_DropProgram(prog, rectProgram);
   }
   kesh_glBindBuffer(GL_ARRAY_BUFFER, 0);
   kesh_glDeleteBuffers(1, &vbo);
}

/* A geometry stage writes each component of its clip-distance register from the emit macro. */
TEST_F(GLClipDistanceMesa, GeometryStageWritesEveryComponent)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   // This test draws nothing: it checks the mask, the validity of the assembled geometry text and
   // one line in it.
   GLTestStage vs, gs, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   GLTest_TranslateStage(&gs, "GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
                              "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                              "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
                              "DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n"
                              "DCL OUT[1].xy, CLIP_DISTANCE[0]\n"
                              "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1].xy, IN[0][0].wxww\n"
                              "2: EMIT_STREAM STREAM[0]\n3: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(gs.shader.clipDistanceMask, 0x3u);
   GLTest_AssembleStage(&vs, nullptr, &ps.shader.usage, true);
   // The geometry stage is assembled against the usage of its neighbours on both sides, so the
   // vertex and pixel translations have to live until this call is done.
   GLTest_AssembleStage(&gs, &vs.shader.usage, &ps.shader.usage);
   EXPECT_EQ(GLTest_ValidateStage(gs.text, ".geom"), "") << gs.text;
   // A text can validate and still send both components to the same array element, so the line
   // that carries .y to element 1 is looked for itself.
   EXPECT_NE(gs.text.find("gl_ClipDistance[1] = O[1].y;"), std::string::npos) << gs.text;
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&gs.shader);
   GLShader_FreeTranslation(&ps.shader);
}

/*
 * The point-sprite geometry stage generated behind a vertex program gets
 * every clip-distance component of it: a point whose second distance is
 * negative is not drawn, one with both positive is.
 */
TEST_F(GLClipDistanceMesa, GeneratedSpriteGeometryPassesEveryComponent)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      // Value of the second clip distance. The first is held at 1, so only the second can remove
      // the point.
      float second;
      bool drawn;
   } cases[] = {
      {"both distances positive draw the point", 1, true},
      {"a negative second distance clips the point", -1, false},
   };
   GLTestStage vs, ps;
   // The program has no inputs: position, size and distances come from constants 0, 1 and 2. One
   // linked program therefore serves both cases, without a vertex buffer.
   GLTest_TranslateStage(&vs, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], PSIZE\n"
                              "DCL OUT[2].xy, CLIP_DISTANCE[0]\nDCL CONST[0..2]\n"
                              "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1].wwww\n"
                              "2: MOV OUT[2].xy, CONST[2]\n3: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTest_AssembleVertexPixel(&vs, &ps, true);
   // Built from the vertex shader and the pixel usage, so it has to run before those translations
   // are freed. The returned text belongs to this test, which copies it into a string and then
   // releases it under its memory kind.
   char *gs = GLShaderURGO_BuildPointSpriteGS(&vs.shader, &ps.shader.usage, true, false);
   ASSERT_NE(gs, nullptr);
   std::string gsText = gs;
   QELMemMgr_Free(QELMemKind_GLTransient, gs);
   EXPECT_EQ(GLTest_ValidateStage(vs.text, ".vert"), "") << vs.text;
   EXPECT_EQ(GLTest_ValidateStage(gsText, ".geom"), "") << gsText;
   // Kept in a local because the loop needs it after vs.shader has been freed.
   uint32_t mask = vs.shader.clipDistanceMask;
   EXPECT_EQ(mask, 0x3u);
   GLuint prog = kesh_glCreateProgram();
   GLTest_AttachShader(prog, GL_VERTEX_SHADER, vs.text.c_str());
   GLTest_AttachShader(prog, GL_GEOMETRY_SHADER, gsText.c_str());
   GLTest_AttachShader(prog, GL_FRAGMENT_SHADER, ps.text.c_str());
   GLTest_LinkStages(prog, "vertex:\n" + vs.text + "\ngeometry:\n" + gsText);
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   for (const auto &c : cases) {
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      EnableClipDistances(mask);
      // Puts the point at the centre of the target. The next two constants give the size, read
      // from w as 10, and the distances (1, second).
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 0, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0, 0, 0, 10.0f);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[2]"), 1, c.second, 0, 0);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "ViewportDimension"), 0, 0, 16, 16);
      kesh_glDrawArrays(GL_POINTS, 0, 1);
      DisableClipDistances();
      uint32_t columns;
      int pixels, green;
      ReadColumns(*target, &columns, &pixels, &green);
      // Only whether something was drawn is compared, as the exact coverage of the sprite is not
      // the subject. For the clipped point the green check below compares 0 with 0.
      EXPECT_EQ(pixels > 0, c.drawn) << c.name << " (" << pixels << " pixels)\n" << gsText;
      EXPECT_EQ(green, pixels) << c.name;
   }
   GLTest_DropProgram(prog, rectProgram);
}

/*
 * Cull distances reach the cull built-in, numbered per declared
 * component: a triangle is dropped only when one distance is negative at
 * all of its vertices, and otherwise drawn whole, never cut.
 */
TEST_F(GLClipDistanceMesa, CullDistanceDropsOnlyWholeTriangles)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   // Checked before any program is translated, as the assembled text relies on the cull built-in.
   if (!GLShaderURGO_HasCullBuiltin()) {
      GTEST_SKIP() << "host GL below 4.5";
   }
   /* IN[0].z carries the second cull component (and the depth); the first is w, positive. */
   struct {
      const char *name;
      // The z of the three vertices in drawing order. With w at 1, these values stay inside the
      // depth range, so depth clipping does not remove pixels by itself.
      float z[3];
      int pixels;
   } cases[] = {
      {"second component negative at every vertex culls the triangle", {-0.5f, -0.5f, -0.5f}, 0},
      {"second component negative at one vertex draws it whole", {-0.5f, 0.5f, 0.5f}, 256},
      {"distances positive everywhere draw it whole", {0.5f, 0.5f, 0.5f}, 256},
   };
   GLTestStage vs, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "DCL OUT[1].xy, CULL_DISTANCE[0]\n"
                              "0: MOV OUT[0], IN[0]\n1: MOV OUT[1].xy, IN[0].wzww\n2: RET\n");
   // Declares the cull distances as an input but never reads them. The check on fs_culldistance
   // below makes sure that no varying of that name is left in the pixel text.
   GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0].xy, CULL_DISTANCE[0], LINEAR\n"
                              "DCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   /* Cull distances need no clip plane enabled. */
   EXPECT_EQ(vs.shader.clipDistanceMask, 0u);
   GLTest_AssembleVertexPixel(&vs, &ps);
   EXPECT_EQ(ValidateCullStage(vs.text, ".vert"), "") << vs.text;
   EXPECT_EQ(ValidateCullStage(ps.text, ".frag"), "") << ps.text;
   EXPECT_NE(vs.text.find("gl_CullDistance[1] = O[1].y;"), std::string::npos) << vs.text;
   EXPECT_EQ(ps.text.find("fs_culldistance"), std::string::npos) << ps.text;
   GLuint prog = 0;
   GLint loc = -1;
   LinkCorners(&vs, &ps, &prog, &loc);
   ASSERT_FALSE(HasFatalFailure());
   ASSERT_GE(loc, 0) << vs.text;
   GLuint vbo = 0;
   kesh_glGenBuffers(1, &vbo);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, vbo);
   for (const auto &c : cases) {
      /* One triangle covering the whole target. */
      const float corners[12] = {-1, -1, c.z[0], 1, 3, -1, c.z[1], 1, -1, 3, c.z[2], 1};
      // The slanted edge runs along x + y = 2 and only touches the target's corner (1, 1), so all
      // 256 pixel centres are inside. A single triangle matters because culling decides per
      // triangle: the result is all or nothing.
      kesh_glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
      kesh_glVertexAttribPointer((GLuint)loc, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      kesh_glEnableVertexAttribArray((GLuint)loc);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1);
      kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
      uint32_t columns;
      int pixels, green;
      ReadColumns(*target, &columns, &pixels, &green);
      // In the mixed case the interpolated z is negative wherever x + y < 0. Used as a clip
      // distance it would cut away that half of the target, so 256 pixels show that the triangle
      // was not cut.
      EXPECT_EQ(pixels, c.pixels) << c.name << "\n" << vs.text;
      EXPECT_EQ(green, pixels) << c.name;
      kesh_glDisableVertexAttribArray((GLuint)loc);
   }
   GLTest_DropProgram(prog, rectProgram);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, 0);
   kesh_glDeleteBuffers(1, &vbo);
}

/*
 * A domain stage reads the clip distances the hull wrote per control
 * point. The control-point phase writes (1, 0.75 - min(id, 1)); the
 * domain stage interpolates .y with the domain point over a triangle
 * covering the target, which puts its zero on x = 0: the right half
 * stays. Unread, the distances would be 0 and keep all of it.
 */
TEST_F(GLClipDistanceMesa, DomainStageReadsTheHullsDistancesPerControlPoint)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, hs, ds, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL OUT[0], GENERIC[0]\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   // For control points 0, 1 and 2 the second distance is 0.75, -0.25 and -0.25, since MIN holds
   // the id at 1. Tessellation factors of 1 keep the patch a single triangle.
   GLTest_TranslateStage(
      &hs, "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
           "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
           "PROPERTY TESS_PARTITIONING INTEGER\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
           "DCL INPUT_CONTROL_POINT[3][0]\nIMM FLT32 {1, 0.75, -1, 0}\n"
           "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[1].xy, CLIP_DISTANCE[0]\n"
           "DCL OUTPUT_CONTROL_POINT_ID[0]\nDCL TEMP[0]\n"
           "0: I2F TEMP[0], OUTPUT_CONTROL_POINT_ID[0].xxxx\n"
           "1: MIN TEMP[0], TEMP[0], IMM[0].xxxx\n"
           "2: MAD OUT[1].y, TEMP[0].xxxx, IMM[0].zzzz, IMM[0].yyyy\n"
           "3: MOV OUT[1].x, IMM[0].xxxx\n4: RET\n"
           "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
           "DCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[1]\n"
           "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[2]\n"
           "5: MOV OUT[0].x, IMM[0].xxxx\n6: MOV OUT[1].x, IMM[0].xxxx\n"
           "7: MOV OUT[2].x, IMM[0].xxxx\n8: RET\n"
           "SECTION HS_JOIN_PHASE\nDCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR[3]\n"
           "9: MOV OUT[3].x, IMM[0].xxxx\n10: RET\n11: END\n");
   /* The domain's control-point inputs take their meaning from the guest's signature. */
   SM4SignatureEntry inputs[2] = {{0, 0, 0xF, 3, 0}, {1, URGO_SV_CLIP_DISTANCE, 0x3, 3, 0}};
   // Two input entries and no others. The second one marks register 1, components xy, as the clip
   // distance, which the declaration INPUT_CONTROL_POINT[3][1].xy cannot say. The struct points at
   // the local array, so the array must live through the translation.
   SM4Signatures iface = {2, 0, 0, inputs, nullptr, nullptr};
   // This stage is translated by hand so that the signature can be passed along, and its shader
   // struct is cleared here first.
   memset(&ds.shader, 0, sizeof ds.shader);
   // The distance is 0.75u - 0.25v - 0.25w, which is u - 0.25 as the three weights add up to 1.
   // With x = 4u - 1 that equals x / 4, so it changes sign at x = 0.
   uint32_t *words = UrgoText_Parse(
      "DOMA\nDCL INPUT_DOMAIN_POINT[0].xyz\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
      "PROPERTY TESS_DOMAIN TRI\nDCL INPUT_CONTROL_POINT[3][1].xy\n"
      "DCL CONST[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1].xy, CLIP_DISTANCE[0]\nDCL TEMP[0]\n"
      "0: MAD OUT[0], INPUT_DOMAIN_POINT[0].xyzz, CONST[1], CONST[0]\n"
      "1: MUL TEMP[0].x, INPUT_DOMAIN_POINT[0].xxxx, INPUT_CONTROL_POINT[0][1].yyyy\n"
      "2: MAD TEMP[0].x, INPUT_DOMAIN_POINT[0].yyyy, INPUT_CONTROL_POINT[1][1].yyyy, "
      "TEMP[0].xxxx\n"
      "3: MAD OUT[1].y, INPUT_DOMAIN_POINT[0].zzzz, INPUT_CONTROL_POINT[2][1].yyyy, "
      "TEMP[0].xxxx\n"
      "4: MOV OUT[1].x, INPUT_CONTROL_POINT[0][1].xxxx\n5: RET\n",
      nullptr, nullptr);
   ASSERT_NE(words, nullptr);
   ASSERT_TRUE(GLShader_TranslateURGO(&ds.shader, URGO_STAGE_DOMA, words, &iface));
   // The parsed words belong to this test and are needed only until the translation is done.
   UrgoProgram_Free(words);
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(ds.shader.clipDistanceMask, 0x3u);
   GLTestTessellationTexts t;
   GLuint prog = GLTest_BuildTessellation(&vs, &hs, &ds, &ps, true, &t);
   ASSERT_FALSE(HasFatalFailure());
   // Control point 1, register 1 lands in V[3], with two registers per control point: 1 * 2 + 1.
   // The second component must come from element 1 of that same point.
   EXPECT_NE(t.ds.find("V[3].y = gl_in[1].gl_ClipDistance[1];"), std::string::npos) << t.ds;
   EXPECT_EQ(GLTest_ValidateStage(t.hs, ".tesc"), "") << t.hs;
   EXPECT_EQ(GLTest_ValidateStage(t.ds, ".tese"), "") << t.ds;
   GLState_UseProgram(prog);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1);
   /* Position (4u - 1, 4v - 1, 0, 1): corners (3, -1), (-1, 3) and (-1, -1). */
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "DC[0]"), -1, -1, 0, 1);
   // Scale for the domain stage's MAD, with DC[0] as the offset. The zeros drop the domain point
   // from z and w, leaving them at 0 and 1.
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "DC[1]"), 4, 4, 0, 0);
   // The three vertices drawn below make exactly one patch. An incomplete patch would be discarded
   // and leave the target empty.
   kesh_glPatchParameteri(GL_PATCH_VERTICES, 3);
   EnableClipDistances(0x3);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   kesh_glDrawArrays(GL_PATCHES, 0, 3);
   DisableClipDistances();
   uint32_t columns;
   int pixels, green;
   ReadColumns(*target, &columns, &pixels, &green);
   EXPECT_EQ(columns, 0xFF00u) << t.ds;
   // Eight columns of 16 rows. Together with the column mask this shows that the right half is
   // completely filled.
   EXPECT_EQ(pixels, 128);
   EXPECT_EQ(green, pixels);
   GLTest_DropProgram(prog, rectProgram);
}

}  // namespace
}  // namespace nvltest
