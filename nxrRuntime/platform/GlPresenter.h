#pragma once

#include <cstdint>

namespace nxr::platform {

enum class TextureFilter { Point, Bilinear };

struct Texture {
    unsigned int id = 0; // OpenGL texture name, 0 for none
    int width = 0;
    int height = 0;
};

// A framebuffer with one RGBA8 colour texture. What is drawn at its top (y = 0) lands in the
// texture's last row, as for the screen, so drawing it back upright takes a negative source height.
struct RenderTarget {
    unsigned int framebuffer = 0;
    Texture texture;
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// Draws textures as quads on the context current at init (the window's), in coordinates with the
// origin at the top left of the screen or render target. Row 0 of a texture's pixels is its top.
// Pictures are drawn opaque: a texture's alpha does not blend.
class GlPresenter {
public:
    GlPresenter() = default;
    ~GlPresenter();
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;

    // Builds the program and buffers; false after a "[platform]" line when that fails.
    bool init();
    // Frees them; call with the context current. The destructor does not touch OpenGL.
    void shutdown();

    // Draws into the window's framebuffer: the viewport covers the drawable and coordinates run
    // over the window's size (they differ on high-DPI screens).
    void beginScreen(int framebufferWidth, int framebufferHeight, int screenWidth, int screenHeight);
    void clear(float r, float g, float b, float a);
    // source is in texels of the texture; a negative width or height mirrors that axis.
    void drawTexture(const Texture& texture, const Rect& source, const Rect& dest);

    // Textures are RGBA8, rows packed; pixels may be null for a cleared texture.
    static Texture createTexture(int width, int height, const std::uint8_t* pixels, TextureFilter filter);
    static void updateTexture(const Texture& texture, const std::uint8_t* pixels);
    static void setTextureFilter(unsigned int texture, TextureFilter filter);
    static void destroyTexture(Texture& texture);

    static RenderTarget createRenderTarget(int width, int height);
    static void destroyRenderTarget(RenderTarget& target);
    // Drawing goes to the target until endTarget, which returns to the last beginScreen state.
    void beginTarget(const RenderTarget& target);
    void endTarget();

private:
    void setProjection(float width, float height);

    unsigned int program_ = 0;
    unsigned int vertexArray_ = 0;
    unsigned int vertexBuffer_ = 0;
    int transformLocation_ = -1;
    int screen_[4] = {0, 0, 0, 0}; // framebuffer w, h, screen w, h
};

} // namespace nxr::platform
