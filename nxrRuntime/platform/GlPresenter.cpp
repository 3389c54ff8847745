/*
 * Draws textures as quads through one small OpenGL program. init builds the program and a
 * four-vertex buffer; beginScreen or beginTarget then binds a framebuffer, sets its viewport and
 * uploads the matching pixel-to-clip transform, and drawTexture refills the buffer for each quad.
 * beginScreen also saves its arguments in screen_, which endTarget replays, so it has to run
 * before the first endTarget. The static texture and target functions use no presenter state and
 * need only a current context.
 */
#include "nxrRuntime/platform/GlPresenter.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace nxr::platform {

namespace {

// Positions arrive in pixels; uTransform carries the scale in xy and the offset in zw, as uploaded
// by setProjection.
const char* const kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aUv;
uniform vec4 uTransform;
out vec2 vUv;
void main() {
    vUv = aUv;
    gl_Position = vec4(aPosition * uTransform.xy + uTransform.zw, 0.0, 1.0);
}
)";

// Alpha is written as 1 whatever the texture holds, so drawn areas of a render target are opaque
// too.
const char* const kFragmentSource = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
    fragColor = vec4(texture(uTexture, vUv).rgb, 1.0);
}
)";

// Returns 0 after logging when compilation fails; otherwise the caller owns the shader and has to
// delete it.
GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "[platform] presenter shader compile failed: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLint filterValue(TextureFilter filter) {
    return filter == TextureFilter::Point ? GL_NEAREST : GL_LINEAR;
}

} // namespace

// The context may already be gone here; its objects go with it.
GlPresenter::~GlPresenter() = default;

bool GlPresenter::init() {
    // Frees the objects of an earlier init so that calling it again does not leak them.
    shutdown();
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexSource);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentSource);
    if (!vertex || !fragment) {
        // glDeleteShader ignores 0, so both can be passed even though at least one failed to
        // compile.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vertex);
    glAttachShader(program_, fragment);
    glLinkProgram(program_);
    // Deleting an attached shader only marks it; OpenGL frees it together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetProgramInfoLog(program_, sizeof log, nullptr, log);
        std::fprintf(stderr, "[platform] presenter program link failed: %s\n", log);
        shutdown();
        return false;
    }
    transformLocation_ = glGetUniformLocation(program_, "uTransform");
    // glUniform1i acts on the program in use, hence the bind around it. The sampler stays on unit
    // 0, the one drawTexture activates.
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "uTexture"), 0);
    glUseProgram(0);

    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // Room for four vertices of x, y, u, v. The storage is allocated once and its contents are
    // replaced by each drawTexture.
    glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_STREAM_DRAW);
    // The vertex array records the buffer bound at this moment, so the buffer must be bound first.
    // One vertex is 16 bytes, with the position at offset 0 and the uv at offset 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

void GlPresenter::shutdown() {
    if (vertexBuffer_)
        glDeleteBuffers(1, &vertexBuffer_);
    if (vertexArray_)
        glDeleteVertexArrays(1, &vertexArray_);
    if (program_)
        glDeleteProgram(program_);
    // With the names back at 0 a repeated shutdown does nothing, and drawTexture and setProjection
    // return early.
    vertexBuffer_ = vertexArray_ = program_ = 0;
    transformLocation_ = -1;
}

void GlPresenter::setProjection(float width, float height) {
    if (!program_ || width <= 0.0f || height <= 0.0f)
        return;
    // Top-left origin: y grows downwards.
    glUseProgram(program_);
    // For 1280 x 720, x from 0 to 1280 maps to -1 to 1, while y from 0 to 720 maps to 1 down to
    // -1.
    glUniform4f(transformLocation_, 2.0f / width, -2.0f / height, -1.0f, 1.0f);
}

void GlPresenter::beginScreen(int framebufferWidth, int framebufferHeight, int screenWidth,
                              int screenHeight) {
    screen_[0] = framebufferWidth;
    screen_[1] = framebufferHeight;
    screen_[2] = screenWidth;
    screen_[3] = screenHeight;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    // The projection takes the window size, not the framebuffer size: with a 2560-pixel drawable
    // over a 1280-wide window, x = 1280 is still the right edge.
    setProjection(static_cast<float>(screenWidth), static_cast<float>(screenHeight));
}

void GlPresenter::beginTarget(const RenderTarget& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.texture.width, target.texture.height);
    setProjection(static_cast<float>(target.texture.width), static_cast<float>(target.texture.height));
}

void GlPresenter::endTarget() {
    beginScreen(screen_[0], screen_[1], screen_[2], screen_[3]);
}

void GlPresenter::clear(float r, float g, float b, float a) {
    // glClear obeys the scissor box and the colour mask, so leftover state would clear only part
    // of the picture.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void GlPresenter::drawTexture(const Texture& texture, const Rect& source, const Rect& dest) {
    if (!program_ || !texture.id || texture.width <= 0 || texture.height <= 0)
        return;
    Rect src = source;
    bool mirrorX = false;
    // x stays the left edge of the area read: x 10 with width -20 covers texels 10 to 30, and
    // swapping u reads them right to left.
    if (src.width < 0.0f) {
        mirrorX = true;
        src.width = -src.width;
    }
    // A negative height keeps the rectangle in place and reads it bottom row first.
    if (src.height < 0.0f)
        src.y -= src.height;
    const float tw = static_cast<float>(texture.width);
    const float th = static_cast<float>(texture.height);
    float u0 = src.x / tw;
    float u1 = (src.x + src.width) / tw;
    if (mirrorX)
        std::swap(u0, u1);
    // With y 0 and height -720 on a 720-row texture, y has become 720 and the height is still
    // negative, so v runs from 1 to 0.
    const float v0 = src.y / th;
    const float v1 = (src.y + src.height) / th;
    const float x0 = dest.x;
    const float y0 = dest.y;
    const float x1 = dest.x + dest.width;
    const float y1 = dest.y + dest.height;
    // Strip order is top left, bottom left, top right, bottom right, giving two triangles that
    // share a diagonal.
    const float vertices[16] = {x0, y0, u0, v0, x0, y1, u0, v1, x1, y0, u1, v0, x1, y1, u1, v1};

    // These switches belong to the context, so they are set for each draw instead of relying on
    // what other code left.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

Texture GlPresenter::createTexture(int width, int height, const std::uint8_t* pixels, TextureFilter filter) {
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::uint8_t> blank;
    if (!pixels) {
        // Zeros are uploaded explicitly because glTexImage2D with null data leaves the contents
        // undefined. The casts come before the multiplication so the size is not computed in int.
        blank.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        pixels = blank.data();
    }
    Texture texture{0, width, height};
    glGenTextures(1, &texture.id);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    // Unpack settings are also context-wide. Rows of width * 4 bytes meet the 4-byte alignment
    // without padding, and row length 0 means tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists, and the default minifying filter expects mipmaps, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterValue(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterValue(filter));
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void GlPresenter::updateTexture(const Texture& texture, const std::uint8_t* pixels) {
    // pixels has to hold width * height * 4 bytes; the size comes from the texture, not from the
    // caller.
    if (!texture.id || !pixels)
        return;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlPresenter::setTextureFilter(unsigned int texture, TextureFilter filter) {
    if (!texture)
        return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterValue(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterValue(filter));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlPresenter::destroyTexture(Texture& texture) {
    if (texture.id)
        glDeleteTextures(1, &texture.id);
    // Resets the caller's handle, so destroying it twice is a no-op; other copies of the handle
    // still hold the deleted name.
    texture = {};
}

RenderTarget GlPresenter::createRenderTarget(int width, int height) {
    RenderTarget target;
    target.texture = createTexture(width, height, nullptr, TextureFilter::Bilinear);
    if (!target.texture.id)
        return {};
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture.id, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Leaves the window's framebuffer bound whatever was bound before, so create targets outside a
    // beginTarget/endTarget pair.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "[platform] render target %dx%d incomplete (0x%x)\n", width, height, status);
        destroyRenderTarget(target);
        return {};
    }
    return target;
}

void GlPresenter::destroyRenderTarget(RenderTarget& target) {
    if (target.framebuffer)
        glDeleteFramebuffers(1, &target.framebuffer);
    destroyTexture(target.texture);
    target = {};
}

} // namespace nxr::platform
