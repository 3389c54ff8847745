// The Controls tab: button labels, the connected controllers with a live test of the active one,
// the mouse and keyboard options, and the 24 bindings of both columns, captured by example.

#include <imgui.h>

#include <cstdio>

#include "launcher/core/InputBindings.h"
#include "launcher/ui/MainWindow.h"

namespace nxr::launcher {

namespace {

// Pairs the text of the first column with the key that looks up the action in both binding maps.
struct BindingRow {
    const char* label;
    const char* action;
};

// The order here is the order of the rows on screen. Each action must be present in both binding
// maps, because drawBindingCell looks it up with at(), which throws for a missing key.
constexpr BindingRow kBindingRows[] = {
    {"Cross", "cross"},
    {"Circle", "circle"},
    {"Square", "square"},
    {"Triangle", "triangle"},
    {"L1", "l1"},
    {"R1", "r1"},
    {"L2", "l2"},
    {"R2", "r2"},
    {"L3", "l3"},
    {"R3", "r3"},
    {"Start", "start"},
    {"Select", "select"},
    {"D-pad up", "dpad_up"},
    {"D-pad down", "dpad_down"},
    {"D-pad left", "dpad_left"},
    {"D-pad right", "dpad_right"},
    {"Left stick up", "lstick_up"},
    {"Left stick down", "lstick_down"},
    {"Left stick left", "lstick_left"},
    {"Left stick right", "lstick_right"},
    {"Right stick up", "rstick_up"},
    {"Right stick down", "rstick_down"},
    {"Right stick left", "rstick_left"},
    {"Right stick right", "rstick_right"},
};

// Bounds the button ids tried by the live test, 0 to 20; ids the controller does not have are
// skipped there.
constexpr int kTestedButtons = 21;

// The signed 16-bit range reaches one step further below zero than above, so each sign has its own
// divisor: -32768 gives exactly -1, 32767 exactly 1, and -16384 gives -0.5.
float normalisedAxis(int value) {
    return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f;
}

const char* controllerName(SDL_GameController* controller) {
    // SDL returns null for a controller without a known name. The string belongs to SDL and must
    // not be freed.
    const char* name = SDL_GameControllerName(controller);
    return name ? name : "Controller";
}

void drawBindingCell(LauncherApp& app, const char* action, bool gamepadColumn, bool playStation) {
    // Both cells of a row push the same action and use the same button id below, so the column has
    // to be part of the id to keep them apart.
    ImGui::PushID(gamepadColumn ? "pad" : "key");
    BindingMap& bindings = gamepadColumn ? app.settings.input.gamepad : app.settings.input.keyboard;
    // A reference, so that the right-click below clears the stored binding itself.
    std::string& value = bindings.at(action);
    const bool duplicate = hasDuplicateBinding(bindings, value);
    // The action alone is not enough, since it appears in both columns; only the cell whose column
    // also matches shows that it is listening.
    const bool listening = app.captureAction == action && app.captureGamepad == gamepadColumn;
    std::string label = listening       ? "Listening..."
                        : value.empty() ? "Unbound"
                        : gamepadColumn ? gamepadLabel(value, playStation)
                                        : value;
    if (duplicate && !listening)
        label += "  (!)";
    // `duplicate` is computed once, before the button, so this push and the later pop agree even
    // if the binding changes in between.
    if (duplicate)
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::PushID(action);
    // ImGui derives the id only from the part starting at "###", so the button stays the same item
    // while its text changes from "Unbound" to "Listening..." or to a new binding.
    const bool clicked = ImGui::Button((label + "###bind").c_str(), ImVec2(-1, 0));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (duplicate)
        ImGui::PopStyleColor();
    if (clicked)
        beginBindingCapture(app, action, gamepadColumn);
    // ImGui::Button answers to the left button only, so the right click is tested separately.
    // Emptying captureAction also ends the listening state of whichever cell had it.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        value.clear();
        app.captureAction.clear();
    }
    if (duplicate && hovered)
        ImGui::SetTooltip("This input is assigned to multiple actions.");
    ImGui::PopID();
}

// Draws one chip per button the controller has, lit while held, then the axis values. The chips
// are painted straight into the window's draw list, so the layout has to be advanced by hand.
void drawControllerTest(SDL_GameController* controller, bool playStation) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float lineStart = ImGui::GetCursorPosX();
    for (int button = 0; button < kTestedButtons; ++button) {
        const auto id = static_cast<SDL_GameControllerButton>(button);
        if (!SDL_GameControllerHasButton(controller, id))
            continue;
        const char* name = SDL_GameControllerGetStringForButton(id);
        const std::string text = gamepadLabel(name ? name : "", playStation);
        const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 14, ImGui::GetFontSize() + 8);
        // Wraps before a chip that would not fit. The first chip of a line is exempt, or one wider
        // than the window would leave an empty line above it.
        if (ImGui::GetCursorPosX() > lineStart && size.x > ImGui::GetContentRegionAvail().x)
            ImGui::NewLine();
        const bool pressed = SDL_GameControllerGetButton(controller, id) != 0;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        draw->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y),
                            pressed ? IM_COL32(155, 38, 49, 255) : IM_COL32(48, 43, 46, 255), 3);
        draw->AddText(ImVec2(p.x + 7, p.y + 4),
                      ImGui::GetColorU32(pressed ? ImVec4(1, 1, 1, 1) : kHintColour), text.c_str());
        // Drawing does not move the cursor; this empty item reserves the chip's area, and SameLine
        // then places the next chip 4 pixels to its right.
        ImGui::Dummy(size);
        ImGui::SameLine(0, 4);
    }
    // Ends the row that the last SameLine left open, so the text below starts on its own line.
    ImGui::NewLine();
    auto axis = [&](SDL_GameControllerAxis a) {
        return normalisedAxis(SDL_GameControllerGetAxis(controller, a));
    };
    ImGui::Text("Left stick   %+.2f, %+.2f       Right stick   %+.2f, %+.2f", axis(SDL_CONTROLLER_AXIS_LEFTX),
                axis(SDL_CONTROLLER_AXIS_LEFTY), axis(SDL_CONTROLLER_AXIS_RIGHTX),
                axis(SDL_CONTROLLER_AXIS_RIGHTY));
    // SDL reports triggers from 0 at rest to 32767 when fully pressed, so the value times 100 is a
    // percentage.
    ImGui::Text("Left trigger   %.0f%%       Right trigger   %.0f%%",
                axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) * 100, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) * 100);
}

} // namespace

// The widgets edit app.settings in place, so a change is visible to the rest of the launcher at
// once; nothing on this page writes the file.
void drawControlsPage(LauncherApp& app) {
    LauncherSettings::Input& input = app.settings.input;
    drawSectionHeading(app, "Controller");
    drawOptionCombo("Button labels", input.controller_type, {"auto", "Xbox", "PlayStation"});

    ControllerSlot* active = activeController(app);
    const char* preview = active ? controllerName(active->controller) : "No controller connected";
    if (ImGui::BeginCombo("Connected controllers", preview)) {
        for (const ControllerSlot& slot : app.controllers) {
            // Two controllers of the same model have the same name, so the instance id is what
            // tells their entries apart.
            ImGui::PushID(slot.instanceId);
            if (ImGui::Selectable(controllerName(slot.controller), slot.instanceId == app.activeControllerId))
                app.activeControllerId = slot.instanceId;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Looked up again because the combo may just have changed the active id; the labels and the
    // test below then follow the new choice in the same frame.
    active = activeController(app);
    const bool playStation = wantsPlayStationLabels(app);
    if (active)
        drawControllerTest(active->controller, playStation);

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    drawSectionHeading(app, "Mouse and keyboard");
    ImGui::Checkbox("Enable mouse and keyboard", &input.mouse_keyboard);
    ImGui::Checkbox("Mouse controls camera (right stick)", &input.mouse_camera);
    // SliderScalar takes its limits by address and reads them as the type named in the call, so
    // they must be doubles like the setting. AlwaysClamp holds typed values to 0.1 to 5.0 as well.
    const double minimum = 0.1;
    const double maximum = 5.0;
    ImGui::SliderScalar("Mouse sensitivity", ImGuiDataType_Double, &input.mouse_sensitivity, &minimum,
                        &maximum, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    ImGui::Checkbox("Invert Y", &input.invert_y);

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    drawSectionHeading(app, "Input bindings");
    ImGui::TextWrapped(
        "Select a binding, then press an input. Escape cancels. Right-click a cell to clear it.");
    if (ImGui::BeginTable("Bindings", 3, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_RowBg)) {
        // The stretch weights divide the width 1 : 1.4 : 1.4, so 380 pixels would give about 100,
        // 140 and 140 before padding.
        ImGui::TableSetupColumn("PS2 input", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Keyboard / mouse", ImGuiTableColumnFlags_WidthStretch, 1.4f);
        ImGui::TableSetupColumn("Gamepad", ImGuiTableColumnFlags_WidthStretch, 1.4f);
        ImGui::TableHeadersRow();
        for (const BindingRow& row : kBindingRows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Lowers the text to the baseline of the buttons beside it, which are taller than a
            // plain line.
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(row.label);
            ImGui::TableNextColumn();
            drawBindingCell(app, row.action, false, playStation);
            ImGui::TableNextColumn();
            drawBindingCell(app, row.action, true, playStation);
        }
        ImGui::EndTable();
    }
}

} // namespace nxr::launcher
