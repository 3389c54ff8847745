/*
 * Holds the latest host input behind one mutex shared by the readers and the event pump. Held
 * states such as keyDown_ are simply overwritten by the setters, while presses, mouse motion and
 * cursor requests wait until a take call returns and clears them under the same lock, so nothing
 * arriving in between is lost. Codes are checked before they index an array: a bad one reads as
 * released or zero, and a write to it is dropped.
 */
#include "nxrRuntime/platform/Input.h"

namespace nxr::platform {

namespace {

bool inRange(int value, int count) {
    return value >= 0 && value < count;
}

// Key code 0 names no key.
bool isKey(int key) {
    return key > 0 && key < kKeyCodeCount;
}

} // namespace

bool Input::isKeyDown(int key) const {
    if (!isKey(key))
        return false;
    std::lock_guard lock(mutex_);
    return keyDown_[key];
}

bool Input::takeKeyPressed(int key) {
    if (!isKey(key))
        return false;
    std::lock_guard lock(mutex_);
    // A press goes to whichever caller takes it first; a second reader of the same key gets false.
    const bool pressed = keyPressed_[key];
    keyPressed_[key] = false;
    return pressed;
}

bool Input::isMouseButtonDown(int button) const {
    if (!inRange(button, kMouseButtonCount))
        return false;
    std::lock_guard lock(mutex_);
    return mouseDown_[button];
}

bool Input::takeMouseButtonPressed(int button) {
    if (!inRange(button, kMouseButtonCount))
        return false;
    std::lock_guard lock(mutex_);
    const bool pressed = mousePressed_[button];
    mousePressed_[button] = false;
    return pressed;
}

Input::MouseDelta Input::takeMouseDelta() {
    std::lock_guard lock(mutex_);
    const MouseDelta delta = mouseDelta_;
    mouseDelta_ = {};
    return delta;
}

bool Input::isGamepadAvailable(int pad) const {
    if (!inRange(pad, kGamepadCount))
        return false;
    std::lock_guard lock(mutex_);
    return pads_[pad].connected;
}

bool Input::isGamepadButtonDown(int pad, int button) const {
    if (!inRange(pad, kGamepadCount) || !inRange(button, kGamepadButtonCount))
        return false;
    std::lock_guard lock(mutex_);
    // A disconnected pad reads as released even if its stored buttons are set.
    return pads_[pad].connected && pads_[pad].buttons[button];
}

float Input::gamepadAxis(int pad, int axis) const {
    if (!inRange(pad, kGamepadCount) || !inRange(axis, kGamepadAxisCount))
        return 0.0f;
    std::lock_guard lock(mutex_);
    return pads_[pad].connected ? pads_[pad].axes[axis] : 0.0f;
}

Input::WindowState Input::windowState() const {
    std::lock_guard lock(mutex_);
    return window_;
}

bool Input::isCursorHidden() const {
    std::lock_guard lock(mutex_);
    return cursorHidden_;
}

void Input::requestCursor(bool hidden) {
    std::lock_guard lock(mutex_);
    // A request for the state already in force is dropped. While one is pending, a new request
    // replaces it, so hide then show before the next take delivers just show.
    if (cursorHidden_ == hidden && !cursorRequestPending_)
        return;
    cursorHidden_ = hidden;
    cursorRequestPending_ = true;
}

void Input::setKey(int key, bool down) {
    if (!isKey(key))
        return;
    std::lock_guard lock(mutex_);
    // Only a change from up to down latches a press, so repeated down events count once. The latch
    // outlives the release, so a tap between two polls is still seen.
    if (down && !keyDown_[key])
        keyPressed_[key] = true;
    keyDown_[key] = down;
}

void Input::setMouseButton(int button, bool down) {
    if (!inRange(button, kMouseButtonCount))
        return;
    std::lock_guard lock(mutex_);
    if (down && !mouseDown_[button])
        mousePressed_[button] = true;
    mouseDown_[button] = down;
}

void Input::addMouseMotion(float dx, float dy) {
    std::lock_guard lock(mutex_);
    // Events add up until taken: motions of 3 and -1 are read as 2.
    mouseDelta_.x += dx;
    mouseDelta_.y += dy;
}

void Input::setGamepad(int pad, const Gamepad& state) {
    if (!inRange(pad, kGamepadCount))
        return;
    std::lock_guard lock(mutex_);
    // The whole snapshot is replaced; unlike keys and mouse buttons, pad buttons have no press
    // latch.
    pads_[pad] = state;
}

void Input::setWindowState(const WindowState& state) {
    std::lock_guard lock(mutex_);
    window_ = state;
}

bool Input::takeCursorRequest(bool& hidden) {
    std::lock_guard lock(mutex_);
    if (!cursorRequestPending_)
        return false;
    // A request is delivered once; when none is waiting, hidden is left untouched.
    cursorRequestPending_ = false;
    hidden = cursorHidden_;
    return true;
}

void Input::reset() {
    // One lock covers the whole reset, so no reader sees it half done. Untaken presses, motion and
    // any pending cursor request are discarded too.
    std::lock_guard lock(mutex_);
    keyDown_ = {};
    keyPressed_ = {};
    mouseDown_ = {};
    mousePressed_ = {};
    mouseDelta_ = {};
    pads_ = {};
    window_ = {};
    cursorHidden_ = false;
    cursorRequestPending_ = false;
}

Input& hostInput() {
    // Constructed on the first call; C++ guarantees a single initialisation even when several
    // threads arrive at once.
    static Input input;
    return input;
}

} // namespace nxr::platform
