/*
 * Tests framebuffer records. Attaching textures to slots only stores them and marks the record
 * dirty; binding with setcurrent rebuilds the GL attachments, draw buffers, size and viewport from
 * those slots, and logs and fails on an attachment of the wrong kind. Slot 0 holds depth, slot 1
 * stencil, and slots from 2 up hold colour. FramebufferTest puts the window back as current before
 * and after each test and destroys every texture it made or kept. Further tests cover
 * fbApplyAttachments, textures destroyed while attached, the limits of the framebuffer push/pop
 * stack, and the slot accessors.
 */
#include "engine/api/framebuffer.h"

#include "png_fixture.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <glbinding/gl/gl.h>
#include <png.h>

#include <array>
#include <string>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class FramebufferTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        fbCurrent = nullptr;
        setcurrent(nullptr);
    }
    void TearDown() override
    {
        fbCurrent = nullptr;
        setcurrent(nullptr);
        for (Texture* texture : m_textures)
            txtDestroy(texture);
        GLTest::TearDown();
    }

    Texture* texture(TextureType type, uint32_t width, uint32_t height, ImageType imageType)
    {
        // Kept in m_textures, so TearDown destroys it.
        m_textures.push_back(txtCreate("attachment", type, width, height, imageType));
        return m_textures.back();
    }
    Texture* keep(Texture* texture)
    {
        m_textures.push_back(texture);
        return texture;
    }

    // Makes the framebuffer current the way callers do: fbCurrent first.
    static bool bind(Framebuffer* framebuffer)
    {
        fbCurrent = framebuffer;
        return setcurrent(framebuffer);
    }
    static std::array<GLint, 4> viewport()
    {
        std::array<GLint, 4> value{};
        glGetIntegerv(GL_VIEWPORT, value.data());
        return value;
    }
    static std::array<GLint, 4> viewportOf(GLint width, GLint height) { return {0, 0, width, height}; }
    // Queries GL directly, so the checks see what was really attached, not just what the record
    // says.
    static GLint attachmentParam(const Framebuffer* framebuffer, GLenum attachment, GLenum name)
    {
        GLint value = 0;
        glGetNamedFramebufferAttachmentParameteriv(framebuffer->glName, attachment, name, &value);
        return value;
    }

private:
    // Textures made or kept by the test, destroyed in TearDown after the window is current again.
    std::vector<Texture*> m_textures;
};

}  // namespace

TEST_F(FramebufferTest, ClearsIntoItsColourAttachmentAndReadsBack)
{
    Framebuffer* framebuffer = fbCreate("clear target");
    Texture* colour = texture(TEXTURE_2D, 16, 8, RGBA8);
    // Colour goes in slot 2 and depth in slot 0; the record stays dirty until it is bound.
    fbAttachTexture(framebuffer, 2, colour);
    fbAttachTexture(framebuffer, 0, texture(TEXTURE_2D, 16, 8, DEPTH_COMPONENT32F));
    EXPECT_TRUE(framebuffer->dirty);

    ASSERT_TRUE(bind(framebuffer));
    // Binding clears dirty, sizes the viewport to 16×8 and labels the GL object with the record's
    // name.
    EXPECT_FALSE(framebuffer->dirty);
    EXPECT_EQ(viewport(), viewportOf(16, 8));
    char label[64] = {};
    glGetObjectLabel(GL_FRAMEBUFFER, framebuffer->glName, sizeof label, nullptr, label);
    EXPECT_STREQ(label, "clear target");

    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    // Green 0.5 stores as 128.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (uint32_t texel : readTextureRGBA8(colour->glName))
        ASSERT_EQ(texel, rgba(255, 128, 0, 255));
    // Reads the top-right pixel (15, 7) through the read binding, which is reset to 0 afterwards.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer->glName);
    EXPECT_EQ(readPixel(15, 7), rgba(255, 128, 0, 255));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

TEST_F(FramebufferTest, DrawBuffersFollowTheColourSlotsInOrder)
{
    Framebuffer* framebuffer = fbCreate("two colours");
    Texture* first = texture(TEXTURE_2D, 4, 4, RGBA8);
    Texture* second = texture(TEXTURE_2D, 4, 4, RGBA8);
    // Slots 2 and 4 map to COLOR_ATTACHMENT0 and COLOR_ATTACHMENT2. The draw buffers list only the
    // filled slots, so slot 3 adds no entry and the count is 2.
    fbAttachTexture(framebuffer, 2, first);
    fbAttachTexture(framebuffer, 4, second);
    ASSERT_TRUE(bind(framebuffer));
    EXPECT_EQ(framebuffer->drawBufferCount, 2);
    GLint buffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
    EXPECT_EQ(GLenum(buffer), GL_COLOR_ATTACHMENT0);
    glGetIntegerv(GL_DRAW_BUFFER1, &buffer);
    EXPECT_EQ(GLenum(buffer), GL_COLOR_ATTACHMENT2);

    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 1};
    glClearBufferfv(GL_COLOR, 0, red);
    glClearBufferfv(GL_COLOR, 1, blue);
    EXPECT_EQ(readTextureRGBA8(first->glName)[0], rgba(255, 0, 0, 255));
    EXPECT_EQ(readTextureRGBA8(second->glName)[0], rgba(0, 0, 255, 255));
}

TEST_F(FramebufferTest, ViewportComesFromTheSmallestAttachment)
{
    Framebuffer* framebuffer = fbCreate("half res");
    // Level 1 of the 64×32 texture is 32×16, which is smaller than the 64×32 depth, so the target
    // takes 32×16.
    fbAttachTexture(framebuffer, 2, keep(txtCreateWithMips("mipped", 64, 32)), 0, 1);
    fbAttachTexture(framebuffer, 0, texture(TEXTURE_2D, 64, 32, DEPTH_COMPONENT32F));
    ASSERT_TRUE(bind(framebuffer));
    EXPECT_EQ(framebuffer->width, 32);
    EXPECT_EQ(framebuffer->height, 16);
    EXPECT_EQ(viewport(), viewportOf(32, 16));
    EXPECT_EQ(attachmentParam(framebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL), 1);
}

TEST_F(FramebufferTest, ViewportLimitOnlyShrinks)
{
    struct Case {
        uint32_t limitWidth, limitHeight;
        GLint width, height;
    };
    Framebuffer* framebuffer = fbCreate("limited");
    fbAttachTexture(framebuffer, 2, texture(TEXTURE_2D, 32, 16, RGBA8));
    // Case by case: 8×8 shrinks 32×16 to 8×8; 64×64 is larger and changes nothing; 0 leaves that
    // axis unlimited; 8×0 shrinks only the width. fbGetWidth and fbGetHeight report the limited
    // size.
    for (Case c : {Case{8, 8, 8, 8}, Case{64, 64, 32, 16}, Case{0, 0, 32, 16}, Case{8, 0, 8, 16}}) {
        SCOPED_TRACE(testing::Message() << c.limitWidth << " x " << c.limitHeight);
        framebuffer->viewportLimitWidth = c.limitWidth;
        framebuffer->viewportLimitHeight = c.limitHeight;
        ASSERT_TRUE(bind(framebuffer));
        EXPECT_EQ(viewport(), viewportOf(c.width, c.height));
        EXPECT_EQ(fbGetWidth(framebuffer), uint32_t(c.width));
        EXPECT_EQ(fbGetHeight(framebuffer), uint32_t(c.height));
    }
}

TEST_F(FramebufferTest, WithoutAttachmentsThePresetSizeIsTheDefaultSize)
{
    Framebuffer* framebuffer = fbCreate("voxelize");
    // With no attachments, this preset size becomes both the viewport and GL's default framebuffer
    // size.
    framebuffer->width = 16;
    framebuffer->height = 16;
    ASSERT_TRUE(bind(framebuffer));
    EXPECT_EQ(viewport(), viewportOf(16, 16));
    GLint width = 0, height = 0;
    glGetNamedFramebufferParameteriv(framebuffer->glName, GL_FRAMEBUFFER_DEFAULT_WIDTH, &width);
    glGetNamedFramebufferParameteriv(framebuffer->glName, GL_FRAMEBUFFER_DEFAULT_HEIGHT, &height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(framebuffer->drawBufferCount, 0);
}

TEST_F(FramebufferTest, CubeMapLayerAndLevelPickTheFace)
{
    Framebuffer* framebuffer = fbCreate("cube face");
    Texture* cube = texture(TEXTURE_CUBE, 16, 16, RGBA8);
    // Layer 3 picks the fourth cube face, negative Y, and level 2 of 16×16 is 4×4.
    fbAttachTexture(framebuffer, 2, cube, 3, 2);
    ASSERT_TRUE(bind(framebuffer));
    GLint face = attachmentParam(framebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE);
    EXPECT_EQ(GLenum(face), GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    EXPECT_EQ(attachmentParam(framebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL), 2);
    EXPECT_EQ(viewport(), viewportOf(4, 4));

    const float green[4] = {0, 1, 0, 1};
    glClearBufferfv(GL_COLOR, 0, green);
    // Only level 2 of face 3 was cleared; level 0 of the same face stays zero.
    for (uint32_t texel : readTextureRGBA8(cube->glName, 2, 3))
        ASSERT_EQ(texel, rgba(0, 255, 0, 255));
    EXPECT_EQ(readTextureRGBA8(cube->glName, 0, 3)[0], 0u);
}

TEST_F(FramebufferTest, WrongAttachmentKindsAreLoggedAndLeaveTheTargetInvalid)
{
    struct Case {
        const char* name;
        int slot;
        ImageType type;
        const char* logged;
    };
    // Slot 0 is depth, slot 1 stencil, and slots 2 and 3 are colour; each case puts the wrong kind
    // in its slot.
    const Case cases[] = {
        {"colour in depth", 0, RGBA8, "\"Trying to bind COLOR texture to DEPTH attachment:colour in depth\""},
        {"colour in stencil", 1, RGBA8, "\"Trying to bind texturetype 1 to STENCIL attachment:colour in stencil\""},
        {"depth in colour", 2, DEPTH_COMPONENT32F,
         "\"Trying to bind DEPTH/STENCIL texture to COLOR attachment:depth in colour\""},
        {"stencil in colour", 3, STENCIL_INDEX8,
         "\"Trying to bind DEPTH/STENCIL texture to COLOR attachment:stencil in colour\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer* framebuffer = fbCreate(c.name);
        fbAttachTexture(framebuffer, c.slot, texture(TEXTURE_2D, 8, 8, c.type));
        LogCapture log;
        // The bind fails with two log lines: the wrong-kind message, and setcurrent's report that
        // names the GL object and the record.
        EXPECT_FALSE(bind(framebuffer));
        EXPECT_EQ(log.count(c.logged), 1) << log.dump();
        EXPECT_TRUE(log.contains("[GFXAPI::setcurrent : ")) << log.dump();
        std::string invalid = "\"Framebuffer object " + std::to_string(framebuffer->glName) + " (" + c.name +
                              ") not valid\"";
        EXPECT_EQ(log.count(invalid), 1) << log.dump();
        EXPECT_TRUE(framebuffer->dirty);
        // The viewport is still set to 8×8 although the bind failed.
        EXPECT_EQ(viewport(), viewportOf(8, 8));

        // Still dirty: the next bind checks again, and a proper attachment mends it.
        log.clear();
        EXPECT_FALSE(bind(framebuffer));
        EXPECT_EQ(log.count(c.logged), 1) << log.dump();
        // Empties the bad slot and adds proper colour. setcurrent is called directly, because
        // fbCurrent already points at this record.
        fbAttachTexture(framebuffer, c.slot, nullptr);
        fbAttachTexture(framebuffer, 2, texture(TEXTURE_2D, 8, 8, RGBA8));
        EXPECT_TRUE(setcurrent(framebuffer));
        EXPECT_FALSE(framebuffer->dirty);
        // Back to the window, so the next case starts from it.
        fbCurrent = nullptr;
    }
}

TEST_F(FramebufferTest, OneDepthStencilTextureServesBothSlots)
{
    Framebuffer* framebuffer = fbCreate("depth stencil");
    Texture* depthStencil = texture(TEXTURE_2D, 8, 8, DEPTH32F_STENCIL8);
    // The same depth-and-stencil texture goes in both the depth and stencil slots, which binds
    // without any log line.
    fbAttachTexture(framebuffer, 0, depthStencil);
    fbAttachTexture(framebuffer, 1, depthStencil);
    fbAttachTexture(framebuffer, 2, texture(TEXTURE_2D, 8, 8, RGBA8));
    LogCapture log;
    EXPECT_TRUE(bind(framebuffer));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(GLuint(attachmentParam(framebuffer, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
              depthStencil->glName);
}

TEST_F(FramebufferTest, BindingTheWindowUsesTheRenderSize)
{
    Framebuffer* framebuffer = fbCreate("small");
    fbAttachTexture(framebuffer, 2, texture(TEXTURE_2D, 4, 4, RGBA8));
    ASSERT_TRUE(bind(framebuffer));
    // Binding null binds the window framebuffer at the fixture's render size of 1920×1080.
    EXPECT_TRUE(setcurrent(nullptr));
    EXPECT_EQ(viewport(), viewportOf(1920, 1080));
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), fbWindowFramebuffer);
    EXPECT_EQ(fbGetWidth(nullptr), 1920u);
}

TEST_F(FramebufferTest, AttachingUploadsFreesCpuPixelsAndRebindsTheCurrentTarget)
{
    // Null framebuffer, slot 6 and slot -1 are all refused.
    EXPECT_FALSE(fbAttachTexture(nullptr, 2, nullptr));
    Framebuffer* framebuffer = fbCreate("attach");
    EXPECT_FALSE(fbAttachTexture(framebuffer, 6, nullptr));
    EXPECT_FALSE(fbAttachTexture(framebuffer, -1, nullptr));

    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("t.png", encodePng({4, 2, PNG_COLOR_TYPE_GRAY, 8, false, std::vector<unsigned>(8, 1), {}}));
    Texture* fromFile = keep(txtLoad("t.png"));
    ASSERT_NE(fromFile, nullptr);
    // A loaded texture starts with its pixels in CPU memory.
    ASSERT_NE(fromFile->images[0]->levels[0], nullptr);

    // Not current: stored only.
    EXPECT_TRUE(fbAttachTexture(framebuffer, 2, fromFile));
    EXPECT_NE(fromFile->glName, 0u);
    EXPECT_EQ(fromFile->images[0]->levels[0], nullptr);
    EXPECT_TRUE(framebuffer->dirty);
    EXPECT_EQ(viewport(), viewportOf(1920, 1080));

    // Current: re-bound at once, with the new smallest size.
    ASSERT_TRUE(bind(framebuffer));
    EXPECT_EQ(viewport(), viewportOf(4, 2));
    // Attaching to the current target rebinds it at once, so it is clean and the viewport shrinks
    // to the new smallest size, 2×2.
    EXPECT_TRUE(fbAttachTexture(framebuffer, 3, texture(TEXTURE_2D, 2, 2, RGBA8)));
    EXPECT_FALSE(framebuffer->dirty);
    EXPECT_EQ(viewport(), viewportOf(2, 2));
    // Colour in the depth slot of the current target fails its immediate rebind.
    EXPECT_FALSE(fbAttachTexture(framebuffer, 0, texture(TEXTURE_2D, 2, 2, RGBA8)));
}

TEST_F(FramebufferTest, ApplyingAttachmentsSizesTheTargetAndKeepsTheBinding)
{
    Framebuffer* other = fbCreate("bound");
    fbAttachTexture(other, 2, texture(TEXTURE_2D, 8, 8, RGBA8));
    ASSERT_TRUE(bind(other));
    Framebuffer* framebuffer = fbCreate("applied");
    fbAttachTexture(framebuffer, 2, texture(TEXTURE_2D, 6, 4, RGBA8));
    const int depth = fbStackDepth();

    // Builds the attachments and size of a target that is not bound, leaving the current binding,
    // the viewport and the stack as they were.
    fbApplyAttachments(framebuffer);
    EXPECT_FALSE(framebuffer->dirty);
    EXPECT_EQ(fbGetWidth(framebuffer), 6u);
    EXPECT_EQ(fbGetHeight(framebuffer), 4u);
    EXPECT_EQ(fbCurrent, other);
    EXPECT_EQ(viewport(), viewportOf(8, 8));
    EXPECT_EQ(fbStackDepth(), depth);

    // The bound target is bound again, with its new size.
    fbAttachTexture(other, 2, texture(TEXTURE_2D, 2, 2, RGBA8));
    // Applied to the bound target, it binds again, so the viewport follows the new 2×2 size.
    fbApplyAttachments(other);
    EXPECT_EQ(fbCurrent, other);
    EXPECT_EQ(viewport(), viewportOf(2, 2));
}

TEST_F(FramebufferTest, ADestroyedTextureLeavesEverySlotThatHeldIt)
{
    Framebuffer* first = fbCreate("holds it twice");
    Framebuffer* second = fbCreate("holds it once");
    Texture* doomed = txtCreate("doomed", TEXTURE_2D, 8, 8, RGBA8);
    Texture* depth = texture(TEXTURE_2D, 4, 4, DEPTH_COMPONENT32F);
    Texture* kept = texture(TEXTURE_2D, 4, 4, RGBA8);
    fbAttachTexture(first, 2, doomed);
    fbAttachTexture(first, 4, doomed);
    fbAttachTexture(first, 0, depth);
    fbAttachTexture(second, 3, doomed);
    fbAttachTexture(second, 2, kept);
    ASSERT_TRUE(bind(second));
    ASSERT_TRUE(bind(first));
    EXPECT_EQ(first->drawBufferCount, 2);

    // Destroying the texture clears it from all three slots that held it and dirties both targets;
    // the other attachments stay.
    txtDestroy(doomed);
    for (const Framebuffer* framebuffer : {first, second}) {
        SCOPED_TRACE(framebuffer->name);
        EXPECT_TRUE(framebuffer->dirty);
        for (const FramebufferAttachment& attachment : framebuffer->attachments)
            EXPECT_NE(attachment.texture, doomed);
    }
    EXPECT_EQ(first->attachments[0].texture, depth);
    EXPECT_EQ(second->attachments[2].texture, kept);

    // The next binds attach what is left and never read the destroyed record.
    ASSERT_TRUE(bind(first));
    // With no colour left, first has no draw buffers and takes 4×4 from its depth.
    EXPECT_EQ(first->drawBufferCount, 0);
    EXPECT_EQ(viewport(), viewportOf(4, 4));
    EXPECT_EQ(attachmentParam(first, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), 0);
    ASSERT_TRUE(bind(second));
    EXPECT_EQ(second->drawBufferCount, 1);
    // second's slot 3 is now empty, so COLOR_ATTACHMENT1 names nothing, while slot 2 still holds
    // the kept texture.
    EXPECT_EQ(attachmentParam(second, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), 0);
    EXPECT_EQ(GLuint(attachmentParam(second, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
              kept->glName);
}

TEST_F(FramebufferTest, StackOverflowAndUnderflowAreLoggedAndStayBalanced)
{
    std::vector<Framebuffer*> targets;
    for (int i = 0; i < 8; ++i) {
        Framebuffer* framebuffer = fbCreate("level" + std::to_string(i));
        // A width of 4 + i lets the viewport show which level is bound; level5 gives 9.
        framebuffer->width = 4 + i;
        framebuffer->height = 4;
        targets.push_back(framebuffer);
    }
    ASSERT_EQ(fbStackDepth(), 0);

    // Saves the window, then level0 to level5: seven entries.
    LogCapture log;
    // Saves the window; each pass of the loop then saves one level, up to the stack's seven
    // entries.
    fbPush();
    for (int i = 0; i < 6; ++i) {
        bind(targets[i]);
        fbPush();
    }
    EXPECT_EQ(fbStackDepth(), 7);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    bind(targets[6]);
    // The eighth push is refused, naming level5 as the top, and the depth stays 7.
    fbPush();
    EXPECT_EQ(log.count("\"Framebuffer stack overflow! (current top:level5)\""), 1) << log.dump();
    EXPECT_EQ(fbStackDepth(), 7);

    // The refused push's pop lands on the seventh saved framebuffer, which
    // stays saved for its own pop.
    bind(targets[7]);
    fbPop();
    EXPECT_EQ(fbCurrent, targets[5]);
    EXPECT_EQ(viewport(), viewportOf(9, 4));
    EXPECT_EQ(fbStackDepth(), 7);
    for (int i = 5; i >= 0; --i) {
        fbPop();
        EXPECT_EQ(fbCurrent, targets[size_t(i)]);
    }
    // The last pop returns to the window at 1920×1080 with an empty stack.
    fbPop();
    EXPECT_EQ(fbCurrent, nullptr);
    EXPECT_EQ(viewport(), viewportOf(1920, 1080));
    EXPECT_EQ(fbStackDepth(), 0);

    log.clear();
    bind(targets[2]);
    // A pop from an empty stack logs an underflow and keeps the current binding.
    fbPop();
    EXPECT_EQ(log.count("\"Framebuffer stack underflow! (current bottom:<default>)\""), 1) << log.dump();
    EXPECT_EQ(fbCurrent, targets[2]);
    EXPECT_EQ(fbStackDepth(), 0);
}

// Reading attachments back: what each slot holds, null for nothing to read.
TEST(FramebufferAttachments, SlotsAnswerTheirTextureOrNull)
{
    // Plain records with no GL objects; only the attachments' texture pointers are set.
    GFXAPI::Texture colour;
    GFXAPI::Texture depth;
    GFXAPI::Texture second;
    GFXAPI::Framebuffer framebuffer;
    framebuffer.attachments[GFXAPI::kDepthSlot].texture = &depth;
    framebuffer.attachments[GFXAPI::kColorSlot0].texture = &colour;
    framebuffer.attachments[GFXAPI::kColorSlot0 + 1].texture = &second;

    EXPECT_EQ(GFXAPI::fbColorTexture(&framebuffer), &colour);
    EXPECT_EQ(GFXAPI::fbDepthTexture(&framebuffer), &depth);
    EXPECT_EQ(GFXAPI::fbAttachedTexture(&framebuffer, GFXAPI::kColorSlot0 + 1), &second);
    // The stencil slot was never set, so it answers null.
    EXPECT_EQ(GFXAPI::fbAttachedTexture(&framebuffer, GFXAPI::kStencilSlot), nullptr);
    // Slot -1 and the slot count itself both fall outside the slots and answer null.
    for (int outside : {-1, GFXAPI::kFramebufferSlots})
        EXPECT_EQ(GFXAPI::fbAttachedTexture(&framebuffer, outside), nullptr) << outside;
    // A null framebuffer answers null rather than failing.
    EXPECT_EQ(GFXAPI::fbColorTexture(nullptr), nullptr);
    EXPECT_EQ(GFXAPI::fbDepthTexture(nullptr), nullptr);
}
