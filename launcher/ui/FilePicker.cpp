// The launcher's own file picker, drawn in the interface: a folder listing with parent and child
// navigation, an extension filter and a typed path. It needs nothing the distribution lacks.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "launcher/ui/MainWindow.h"

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

// ImGui identifies the popup by this string, so OpenPopup and BeginPopupModal must be given the
// same one.
constexpr const char* kPickerPopup = "Select a path";

struct FolderListing {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool readable = true;
};

// Only the path's extension is lowered, so `extension` must be given in lower case with its dot:
// "GAME.ISO" matches ".iso", but nothing would match ".ISO".
bool hasExtension(const fs::path& path, const std::string& extension) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == extension;
}

FolderListing listFolder(const fs::path& folder, const std::string& extension, bool foldersOnly) {
    FolderListing listing;
    std::error_code error;
    // The error_code forms keep a folder that vanishes or fails while being listed from throwing
    // in the middle of a frame.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        listing.readable = false;
        return listing;
    }
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        // Names starting with a dot are left out; such a folder can still be reached through the
        // typed path.
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code typeError;
        // is_directory follows symbolic links, so a link to a folder is listed among the folders.
        if (it->is_directory(typeError))
            listing.folders.push_back(name);
        else if (!foldersOnly && it->is_regular_file(typeError) && hasExtension(it->path(), extension))
            listing.files.push_back(name);
    }
    // The sort compares bytes, so upper-case names come before lower-case ones.
    std::sort(listing.folders.begin(), listing.folders.end());
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

// Where the picker opens: the field's folder when it exists, else the home folder.
fs::path startFolder(const std::string& current, const fs::path& fallback) {
    std::error_code error;
    if (!current.empty()) {
        const fs::path path(current);
        if (fs::is_directory(path, error))
            return path;
        // For a file, "/games/one.iso" opens "/games". A bare file name has an empty parent, which
        // is not a directory, and falls through to the home folder.
        if (fs::is_directory(path.parent_path(), error))
            return path.parent_path();
    }
    if (const char* home = std::getenv("HOME"); home && fs::is_directory(home, error))
        return home;
    // Reached when HOME is unset or does not name a folder.
    return fallback;
}

// Maps the pending target to the setting it fills. The pointer leads into app.settings, so writing
// through it changes the setting directly; null means there is no field to fill.
std::string* targetField(LauncherApp& app) {
    switch (app.picker.target) {
        case PickTarget::Disc1:
            return &app.settings.game.disc1_path;
        case PickTarget::Disc2:
            return &app.settings.game.disc2_path;
        case PickTarget::TexturePack:
            return &app.settings.graphics.hd_textures;
        default:
            return nullptr;
    }
}

// Only prepares the state; the popup itself is opened by the next drawFilePicker call, which sees
// justOpened.
void openPicker(LauncherApp& app, PickTarget target, bool folderWanted, std::string title,
                std::string extension, std::string filterName) {
    FilePickerState& picker = app.picker;
    picker.target = target;
    picker.folderWanted = folderWanted;
    picker.title = std::move(title);
    picker.extension = std::move(extension);
    picker.filterName = std::move(filterName);
    // targetField reads picker.target, so the target has to be assigned before this.
    const std::string* field = targetField(app);
    picker.folder = startFolder(field ? *field : std::string(), app.launcherFolder);
    // A folder picker starts with a valid choice, so Select works at once. A file picker starts
    // empty, which acceptable rejects until a file is named.
    picker.typedPath = folderWanted ? picker.folder.string() : std::string();
    picker.justOpened = true;
}

// The typed path, if it names what the picker wants.
bool acceptable(const FilePickerState& picker, const fs::path& path) {
    std::error_code error;
    if (picker.folderWanted)
        return fs::is_directory(path, error);
    return fs::is_regular_file(path, error) && hasExtension(path, picker.extension);
}

// When a folder is wanted, the folder being shown is also the choice, so the typed path follows.
// For files the typed path is left alone, and an earlier choice survives browsing.
void navigate(FilePickerState& picker, const fs::path& folder) {
    picker.folder = folder;
    if (picker.folderWanted)
        picker.typedPath = folder.string();
}

} // namespace

void pickDiscPath(LauncherApp& app, bool folderWanted, int disc) {
    const std::string title =
        "Select Disc " + std::to_string(disc) + (folderWanted ? " extracted folder" : " ISO");
    // Any number other than 2 fills the first disc's field.
    openPicker(app, disc == 2 ? PickTarget::Disc2 : PickTarget::Disc1, folderWanted, title, ".iso",
               "PlayStation 2 disc image (*.iso)");
}

void pickTexturePack(LauncherApp& app, bool folderWanted) {
    openPicker(app, PickTarget::TexturePack, folderWanted,
               folderWanted ? "Select the HD texture folder" : "Select the HD texture pack (Tarn2.5.zip)",
               ".zip", "HD texture pack (*.zip)");
}

// Runs once per frame and does nothing while no target is set. Within a frame, navigation, listing
// and typed path are handled before the Select button is judged, so the button reflects what was
// just clicked.
void drawFilePicker(LauncherApp& app) {
    FilePickerState& picker = app.picker;
    if (picker.target == PickTarget::None)
        return;
    // OpenPopup is a one-time request; repeating it each frame would keep reopening the popup
    // after it closes.
    if (picker.justOpened) {
        ImGui::OpenPopup(kPickerPopup);
        picker.justOpened = false;
    }
    const float s = app.uiScale;
    // The size applies only as the popup appears, so the user can resize it afterwards. At a scale
    // of 1.5 it opens at 960 by 630.
    ImGui::SetNextWindowSize(ImVec2(640 * s, 420 * s), ImGuiCond_Appearing);
    // False means the popup is no longer open, so the target is reset to match. EndPopup may only
    // be called when this returned true.
    if (!ImGui::BeginPopupModal(kPickerPopup, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        picker.target = PickTarget::None;
        return;
    }
    ImGui::TextUnformatted(picker.title.c_str());
    // The root folder is its own parent and also reports having one, so it needs the separate
    // comparison to stop there.
    if (ImGui::Button("Up") && picker.folder.has_parent_path() && picker.folder != picker.folder.root_path())
        navigate(picker, picker.folder.parent_path());
    ImGui::SameLine();
    ImGui::TextUnformatted(picker.folder.string().c_str());

    // The folder is read anew on each frame, so files added or removed outside show up without a
    // refresh, and a move made by "Up" is listed at once.
    const FolderListing listing = listFolder(picker.folder, picker.extension, picker.folderWanted);
    // The negative height leaves room for two rows below the list: the path field and the buttons.
    ImGui::BeginChild("entries", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() * 2), true);
    if (!listing.readable)
        ImGui::TextColored(kErrorColour, "This folder cannot be read.");
    // A double click is only noted here and carried out after the list, because the loops still
    // join their names to picker.folder.
    fs::path nextFolder;
    for (const std::string& name : listing.folders) {
        const std::string label = name + "/";
        const fs::path path = picker.folder / name;
        // Without AllowDoubleClick the item would not report the second click. A single click on a
        // folder selects it only when a folder is wanted.
        if (ImGui::Selectable(label.c_str(), picker.typedPath == path.string(),
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            if (ImGui::IsMouseDoubleClicked(0))
                nextFolder = path;
            else if (picker.folderWanted)
                picker.typedPath = path.string();
        }
    }
    for (const std::string& name : listing.files) {
        const fs::path path = picker.folder / name;
        if (ImGui::Selectable(name.c_str(), picker.typedPath == path.string()))
            picker.typedPath = path.string();
    }
    ImGui::EndChild();
    if (!nextFolder.empty())
        navigate(picker, nextFolder);

    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##typed", picker.folderWanted ? "Folder" : picker.filterName.c_str(),
                             &picker.typedPath);
    // Checked against the disk on each frame, so a path typed by hand meets the same conditions as
    // one clicked in the list.
    const bool ok = acceptable(picker, fs::path(picker.typedPath));
    if (!ok)
        ImGui::BeginDisabled();
    const bool chosen = ImGui::Button("Select");
    if (!ok)
        ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancelled = ImGui::Button("Cancel");
    // The field must be found before the target is reset below, as targetField returns null for
    // None. Cancel leaves the setting untouched.
    if (chosen) {
        if (std::string* field = targetField(app))
            *field = picker.typedPath;
    }
    if (chosen || cancelled) {
        picker.target = PickTarget::None;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace nxr::launcher
