// The Game, Display, Graphics and Audio pages: each edits the settings record in memory.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

#include "launcher/core/DisplayChoices.h"
#include "launcher/core/GameLaunch.h"
#include "launcher/ui/MainWindow.h"

namespace nxr::launcher {

namespace {

// How long a disc's check result is reused while its path stays the same. Rechecking notices a
// file that appears or vanishes without any typing.
constexpr uint64_t kDiscRecheckMs = 1500;
const ImVec4 kValidColour(0.52f, 0.84f, 0.63f, 1);

// Draws straight into the draw list, so the layout cursor does not move; `p` is the top left of
// space the caller has reserved. With p at (100, 200) and a frame height of 30, the tick runs from
// (103, 215) through (107, 219) to (114, 211), and the text starts at x = 121.
void drawDiscBadge(ImVec2 p, float frameHeight, bool valid, bool empty) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(valid ? kValidColour : kErrorColour);
    const float d = p.x + 3;
    const float f = p.y + frameHeight / 2;
    if (valid) {
        draw->AddLine(ImVec2(d, f), ImVec2(d + 4, f + 4), colour, 2);
        draw->AddLine(ImVec2(d + 4, f + 4), ImVec2(d + 11, f - 4), colour, 2);
    } else {
        draw->AddLine(ImVec2(d, f - 4), ImVec2(d + 8, f + 4), colour, 2);
        draw->AddLine(ImVec2(d + 8, f - 4), ImVec2(d, f + 4), colour, 2);
    }
    const char* text = valid ? "Verified" : (empty ? "No disc selected" : "Invalid disc");
    draw->AddText(ImVec2(d + 18, f - ImGui::GetFontSize() / 2), colour, text);
}

void drawDiscRow(LauncherApp& app, int disc, bool forceCheck) {
    // Both rows use the same labels, and ImGui tells widgets apart by ID, so the disc number keeps
    // them separate.
    ImGui::PushID(disc);
    const ImGuiStyle& style = ImGui::GetStyle();
    // A reference, so typing in the field below edits the settings directly.
    std::string& path = disc == 1 ? app.settings.game.disc1_path : app.settings.game.disc2_path;
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::AlignTextToFramePadding();
    ImGui::Text("Disc %d", disc);
    ImGui::SameLine();
    // The badge's place is remembered now but filled in at the end of the row, once this frame's
    // path has been checked. The Dummy reserves the height of that line.
    const ImVec2 badge = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(1, ImGui::GetFrameHeight()));

    // Room for two buttons: four side paddings, both labels measured as one string, and two gaps.
    // With a padding and spacing of 10 and labels 100 wide this is 160, so 500 available leaves
    // 338 for the field, which never gets narrower than 80.
    const float buttons =
        4 * style.FramePadding.x + ImGui::CalcTextSize("ISO...Folder...").x + 2 * style.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - buttons - 2, 80.0f));
    ImGui::InputTextWithHint("##path", disc == 1 ? "Path to Disc 1" : "Path to Disc 2", &path);
    ImGui::SameLine();
    if (ImGui::Button("ISO..."))
        runGuarded(app, [&] { pickDiscPath(app, false, disc); });
    ImGui::SameLine();
    if (ImGui::Button("Folder..."))
        runGuarded(app, [&] { pickDiscPath(app, true, disc); });

    const size_t slot = static_cast<size_t>(disc - 1);
    // The stored result is reused until the path text changes or the timer asks for a new check,
    // so validateDisc does not run every frame. An edit is therefore checked in the frame it
    // happens.
    if (forceCheck || path != app.lastDiscPath[slot]) {
        app.discValid[slot] = validateDisc(path, disc);
        app.lastDiscPath[slot] = path;
    }
    drawDiscBadge(badge, ImGui::GetFrameHeight(), app.discValid[slot], path.empty());
    const std::string hint = "Your disc image (.iso) or a folder containing " +
                             std::string(discBootFile(disc)) +
                             ". An ISO is unpacked once on the first start.";
    drawHint(hint.c_str());
    ImGui::PopID();
}

// Distinct sizes of a display's modes, smallest first.
std::vector<std::pair<int, int>> displaySizes(int display) {
    std::vector<std::pair<int, int>> modes;
    // SDL returns a negative count on failure, which skips the loop and gives an empty list.
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0)
            modes.emplace_back(mode.w, mode.h);
    }
    // SDL lists a size once for each refresh rate or pixel format, so the same pair can occur
    // several times before this.
    return distinctModeSizes(modes);
}

} // namespace

// Numbers shown to the user start at 1, so index 0 becomes "1" and the display's name. SDL returns
// null for an index that is not connected, as can happen with a saved monitor.
std::string monitorLabel(int displayIndex) {
    const char* name = SDL_GetDisplayName(displayIndex);
    return std::to_string(displayIndex + 1) + "  " + (name ? name : "(unavailable)");
}

void drawGamePage(LauncherApp& app) {
    drawSectionHeading(app, "Game discs");
    drawHint("Select an ISO image or the root of an extracted disc.");
    const uint64_t now = SDL_GetTicks64();
    // One timer serves both discs, so they are rechecked in the same frame. With the last check at
    // 10000, a frame at 11499 reuses the results and one at 11500 checks again. The timer is only
    // looked at while this page is drawn, so coming back after a longer break checks at once.
    const bool forceCheck = now - app.lastDiscCheckTicks >= kDiscRecheckMs;
    if (forceCheck)
        app.lastDiscCheckTicks = now;
    drawDiscRow(app, 1, forceCheck);
    drawDiscRow(app, 2, forceCheck);
    drawHint("Disc 2 is checked and kept in the settings; the game does not read it yet.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Checkbox("Close launcher when the game starts", &app.settings.launcher.close_on_launch);
}

void drawDisplayPage(LauncherApp& app) {
    LauncherSettings::Display& display = app.settings.display;
    drawSectionHeading(app, "Display output");
    const int displays = SDL_GetNumVideoDisplays();
    if (ImGui::BeginCombo("Monitor", monitorLabel(display.monitor).c_str())) {
        for (int i = 0; i < displays; ++i) {
            const bool selected = display.monitor == i;
            // Only a real change of monitor resets the size to 0 x 0, which stands for native,
            // because the new monitor may not offer the old size. Picking the current monitor
            // again keeps the chosen resolution.
            if (ImGui::Selectable(monitorLabel(i).c_str(), selected) && !selected) {
                display.monitor = i;
                display.width = 0;
                display.height = 0;
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    drawOptionCombo("Window mode", display.mode, {"fullscreen", "borderless", "windowed"});

    SDL_DisplayMode desktop{};
    // If the desktop mode cannot be read, the entry is just "Native" without a size.
    const std::string native = SDL_GetDesktopDisplayMode(display.monitor, &desktop) == 0
                                   ? "Native (" + resolutionLabel(desktop.w, desktop.h) + ")"
                                   : std::string("Native");
    const std::string preview = display.width != 0 ? resolutionLabel(display.width, display.height) : native;
    if (ImGui::BeginCombo("Resolution", preview.c_str())) {
        if (ImGui::Selectable(native.c_str(), display.width == 0)) {
            display.width = 0;
            display.height = 0;
        }
        // The mode list is queried only while the drop-down is open.
        for (const auto& [w, h] : displaySizes(display.monitor)) {
            const bool selected = display.width == w && display.height == h;
            if (ImGui::Selectable(resolutionLabel(w, h).c_str(), selected)) {
                display.width = w;
                display.height = h;
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // Set every time this page is drawn, so a different value from the settings file is replaced
    // once the page has been shown.
    display.fps_limit = 60;
    drawHint("Frame rate: 60 (the game's own speed)");
    ImGui::Checkbox("VSync", &display.vsync);
}

void drawGraphicsPage(LauncherApp& app) {
    LauncherSettings::Graphics& graphics = app.settings.graphics;
    const ImGuiStyle& style = ImGui::GetStyle();
    drawSectionHeading(app, "Rendering");
    // AlwaysClamp also limits values typed in with Ctrl+click, not only dragging, so the scale
    // passed to internalResolution stays between 1 and kMaxInternalScale.
    ImGui::SliderInt("Internal resolution scale", &graphics.resolution_scale, 1, kMaxInternalScale, "%dx",
                     ImGuiSliderFlags_AlwaysClamp);
    // Computed after the slider, so the text already shows the value chosen in this frame.
    const auto [internalWidth, internalHeight] = internalResolution(graphics.resolution_scale);
    char text[160];
    std::snprintf(text, sizeof text, "Internal resolution   %d x %d", internalWidth, internalHeight);
    drawHint(text);

    drawOptionCombo("Aspect ratio", graphics.aspect_ratio, {"auto", "4:3", "16:9", "21:9", "32:9"});
    if (graphics.aspect_ratio == "auto") {
        int w = app.settings.display.width;
        int h = app.settings.display.height;
        // A width of 0 means native, so the desktop size of the chosen monitor is used for the
        // hint. If that cannot be read either, aspectHintText receives 0 x 0.
        if (w == 0) {
            SDL_DisplayMode desktop{};
            const bool known = SDL_GetDesktopDisplayMode(app.settings.display.monitor, &desktop) == 0;
            w = known ? desktop.w : 0;
            h = known ? desktop.h : 0;
        }
        drawHint(aspectHintText(w, h).c_str());
    }
    drawOptionCombo("Texture filtering", graphics.texture_filter, {"nearest", "bilinear"});
    drawOptionCombo("Renderer", graphics.renderer, {"gpu", "cpu"});
    // Any value other than "gpu" is described as the software renderer.
    drawHint(graphics.renderer == "gpu" ? "OpenGL on the graphics card (recommended)"
                                        : "Software, slow: only for comparison");

    drawSectionHeading(app, "HD textures");
    drawHint("Kestrune HD Remastered Project: select Tarn2.5.zip or its unpacked folder.");
    // The same sum as in drawDiscRow, here for three buttons: six side paddings and three gaps, so
    // 60 + 30 plus the labels when padding and spacing are 10.
    const float buttons =
        6 * style.FramePadding.x + ImGui::CalcTextSize("ZIP...Folder...Off").x + 3 * style.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - buttons - 2, 80.0f));
    ImGui::InputTextWithHint("##hdpack", "No HD textures", &graphics.hd_textures);
    ImGui::SameLine();
    if (ImGui::Button("ZIP..."))
        runGuarded(app, [&] { pickTexturePack(app, false); });
    ImGui::SameLine();
    if (ImGui::Button("Folder..."))
        runGuarded(app, [&] { pickTexturePack(app, true); });
    ImGui::SameLine();
    // An empty path is the off state, and the field then shows its "No HD textures" hint.
    if (ImGui::Button("Off"))
        graphics.hd_textures.clear();
    // Only warns: the path is kept, so switching back to the GPU renderer needs no new selection.
    if (graphics.renderer != "gpu" && !graphics.hd_textures.empty())
        ImGui::TextColored(kErrorColour, "HD textures need the GPU renderer.");

    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Checkbox("FXAA", &graphics.fxaa);
    ImGui::Checkbox("Deinterlace", &graphics.deinterlace);
    ImGui::Checkbox("HUD stretch fix", &graphics.hud_fix);
    drawHint("FXAA, deinterlacing and the HUD fix are kept in the settings; the game does not use them yet.");
}

void drawAudioPage(LauncherApp& app) {
    LauncherSettings::Audio& audio = app.settings.audio;
    drawSectionHeading(app, "Audio output");
    // The preview is the saved name, so a device that is currently unplugged still shows here and
    // stays selected until another is picked.
    if (ImGui::BeginCombo("Output device", audio.device.c_str())) {
        if (ImGui::Selectable("default", audio.device == "default"))
            audio.device = "default";
        // Audio may have failed to start in startLauncher, and the list then offers only
        // "default". SDL may also return -1 when it cannot count the devices, which skips the
        // loop.
        const int devices = SDL_WasInit(SDL_INIT_AUDIO) ? SDL_GetNumAudioDevices(0) : 0;
        for (int i = 0; i < devices; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            if (!name)
                continue;
            // Two devices can carry the same name, and ImGui builds IDs from labels, so the index
            // keeps the entries apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(name, audio.device == name))
                audio.device = name;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    drawSectionHeading(app, "Volume");
    // As with the resolution scale, typed values are clamped too, so all four volumes stay within
    // 0 to 100 once drawn here and edited.
    ImGui::SliderInt("Master", &audio.master, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SliderInt("Music", &audio.music, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SliderInt("Effects", &audio.effects, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SliderInt("Voice", &audio.voice, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
    drawHint("Only Master reaches the game for now; the device and the other volumes are kept for later.");
}

} // namespace nxr::launcher
