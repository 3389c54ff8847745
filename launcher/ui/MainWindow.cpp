/*
 * Draws the whole launcher window anew each frame with ImGui. drawMainWindow opens one window that
 * covers the viewport, then draws the header, unpack dialog, tabs, selected page, footer and file
 * picker in that order. These parts read and change the shared LauncherApp directly, so a click
 * takes effect while the frame is being built. Button actions that may throw go through
 * runGuarded, which reports the error in the footer's status line. Layout numbers are multiplied
 * by `s`, the interface scale.
 */
#include "launcher/ui/MainWindow.h"

#include <stdexcept>

#include "launcher/core/GameLaunch.h"

namespace nxr::launcher {

namespace {

constexpr const char* kTabNames[kTabCount] = {"Game", "Display", "Graphics", "Audio", "Controls"};
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

ImU32 rgb(int r, int g, int b) {
    return IM_COL32(r, g, b, 255);
}

void drawHeader(LauncherApp& app, float s) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    // Drawn before the image, title and button so that they land on top. It starts at the window's
    // own left edge, so it ignores the window padding.
    draw->AddRectFilledMultiColor(ImVec2(windowPos.x, origin.y),
                                  ImVec2(windowPos.x + width, origin.y + 90 * s), rgb(59, 22, 28),
                                  rgb(28, 22, 27), rgb(24, 21, 25), rgb(42, 23, 29));
    if (app.headerImage) {
        ImGui::Image(app.headerImage, ImVec2(48 * s, 48 * s));
        ImGui::SameLine(0, 14 * s);
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8 * s);
    if (app.titleFont)
        ImGui::PushFont(app.titleFont);
    ImGui::TextUnformatted("Kestrune: Ashen Quill PC");
    if (app.titleFont)
        ImGui::PopFont();
    ImGui::SameLine();

    // The button is 126 wide and starts 150 from the right edge, which leaves a margin of 24, the
    // same as the window padding in applyTheme.
    ImGui::SetCursorPos(ImVec2(width - 150 * s, 20 * s));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.54f, 0.09f, 0.13f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.68f, 0.14f, 0.18f, 1));
    const bool play = ImGui::Button("PLAY", ImVec2(126 * s, 46 * s));
    ImGui::PopStyleColor(2);
    // During an unpack the button is still drawn but a press does nothing, so no second start can
    // begin over the running job.
    if (play && !app.unpackJob)
        runGuarded(app, [&] { startPlay(app); });
}

void drawUnpackDialog(LauncherApp& app, float s) {
    if (!app.unpackJob)
        return;
    ImGui::OpenPopup("Preparing disc");
    if (ImGui::BeginPopupModal("Preparing disc", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const UnpackJob& job = *app.unpackJob;
        // Each counter is read once, so the bar and the text below agree within a frame. A total
        // of 0 shows an empty bar instead of dividing by zero; 1 GiB done of 4 gives 0.25.
        const uint64_t total = job.total.load();
        const uint64_t done = job.done.load();
        ImGui::TextUnformatted("Unpacking Disc 1 for the first start. This happens only once.");
        ImGui::ProgressBar(total ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total))
                                 : 0.0f,
                           ImVec2(420 * s, 0));
        ImGui::Text("%.1f of %.1f GB", static_cast<double>(done) / kGiB, static_cast<double>(total) / kGiB);
        // Cancel only raises a flag. The dialog stays until the job reports itself finished, and
        // completeUnpack is then called for a cancelled job too.
        if (ImGui::Button("Cancel"))
            app.unpackJob->cancel = true;
        ImGui::EndPopup();
    }
    if (app.unpackJob->finished)
        completeUnpack(app);
}

void drawTabs(LauncherApp& app, float s) {
    // At scale 1 the header band ends at 20 + 90 = 110, so the upper part of the tab row, from 92
    // to 126, lies over it.
    ImGui::SetCursorPosY(92 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    for (int tab = 0; tab < kTabCount; ++tab) {
        if (tab > 0)
            ImGui::SameLine(0, 4 * s);
        // Read before the button, so a click changes the highlight in the next frame.
        const bool selected = app.currentTab == tab;
        ImGui::PushStyleColor(ImGuiCol_Button,
                              selected ? ImVec4(0.22f, 0.13f, 0.15f, 1) : ImVec4(0, 0, 0, 0));
        if (ImGui::Button(kTabNames[tab], ImVec2(88 * s, 34 * s))) {
            app.currentTab = tab;
            // A binding capture still waiting for input ends when a tab is clicked.
            app.captureAction.clear();
        }
        ImGui::PopStyleColor();
        if (selected) {
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - 2 * s), max, rgb(205, 67, 73));
        }
    }
    ImGui::PopStyleVar();
}

void drawPage(LauncherApp& app, float s) {
    ImGui::Separator();
    // Gives the child window a separate ID per tab, so each page keeps its own scroll position.
    ImGui::PushID(app.currentTab);
    ImGui::BeginChild("Options",
                      ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - 93 * s));
    ImGui::Dummy(ImVec2(0, 4 * s));
    // Widgets take 55% of the width up to a cap: at scale 1, 500 gives 275, while 700 gives 385,
    // cut to 330.
    ImGui::PushItemWidth(std::min(0.55f * ImGui::GetContentRegionAvail().x, 330 * s));
    switch (app.currentTab) {
        case kTabGame:
            drawGamePage(app);
            break;
        case kTabDisplay:
            drawDisplayPage(app);
            break;
        case kTabGraphics:
            drawGraphicsPage(app);
            break;
        case kTabAudio:
            drawAudioPage(app);
            break;
        default:
            drawControlsPage(app);
            break;
    }
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::PopID();
}

void drawFooter(LauncherApp& app, float s) {
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, app.statusIsError ? kErrorColour : kHintColour);
    // The single space keeps the line's height when there is no message, so the buttons below do
    // not jump.
    ImGui::TextWrapped("%s", app.statusText.empty() ? " " : app.statusText.c_str());
    ImGui::PopStyleColor();

    if (ImGui::Button("Save", ImVec2(83 * s, 0))) {
        runGuarded(app, [&] {
            saveSettings(app.launcherFolder / kSettingsFileName, app.settings);
            // Reached only if saveSettings did not throw; otherwise runGuarded shows the error
            // instead.
            app.setStatus("Settings saved.", false);
        });
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to defaults")) {
        app.settings = makeDefaultSettings();
        app.captureAction.clear();
        app.setStatus("Defaults restored. Select Save to keep them.", false);
    }
    ImGui::SameLine();
    const char* openLabel = "Open game folder";
    // Right-aligns the button: at scale 1, 46 covers its two side paddings of 10 and a margin of
    // 26. In a narrow window the position would fall behind the cursor, so the button just follows
    // its neighbour.
    const float x = ImGui::GetWindowWidth() - ImGui::CalcTextSize(openLabel).x - 46 * s;
    if (x > ImGui::GetCursorPosX())
        ImGui::SetCursorPosX(x);
    if (ImGui::Button(openLabel))
        runGuarded(app, [&] { app.children.push_back(openGameFolder(app.launcherFolder)); });
}

} // namespace

// Catching here keeps an exception from skipping the ImGui End and Pop calls that follow in the
// drawing code. Only std::exception is caught; anything else passes on.
void runGuarded(LauncherApp& app, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        app.setStatus(error.what(), true);
    }
}

void drawSectionHeading(LauncherApp& app, const char* text) {
    if (app.headingFont)
        ImGui::PushFont(app.headingFont);
    ImGui::TextUnformatted(text);
    if (app.headingFont)
        ImGui::PopFont();
}

void drawHint(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kHintColour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The preview is the field's own text, so a stored value outside `allowed` is still shown, with no
// entry marked as selected.
void drawOptionCombo(const char* label, std::string& field, std::initializer_list<std::string_view> allowed) {
    if (!ImGui::BeginCombo(label, field.c_str()))
        return;
    for (std::string_view value : allowed) {
        const bool selected = field == value;
        // The view need not end in a null character, so it is copied into a string before ImGui
        // reads it.
        if (ImGui::Selectable(std::string(value).c_str(), selected))
            field = std::string(value);
        if (selected)
            ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

void drawMainWindow(LauncherApp& app) {
    const float s = app.uiScale;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Position and size are set every frame so that the window follows a resize.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("Launcher", nullptr, flags);
    drawHeader(app, s);
    drawUnpackDialog(app, s);
    drawTabs(app, s);
    drawPage(app, s);
    drawFooter(app, s);
    drawFilePicker(app);
    ImGui::End();
}

} // namespace nxr::launcher
