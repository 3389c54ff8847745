/*
 * Checks the state that an event source writes into Input and that readers take out of it. Two
 * kinds of value are kept apart: levels, such as a held key, can be read again and again, while
 * press edges, mouse motion and cursor requests are handed out once and then cleared. The last
 * test does this across two threads.
 */
#include "nxrRuntime/platform/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nxr::platform {
namespace {

// Taking an edge clears only the edge; the key or button still reads as down until its release
// arrives.
TEST(InputTest, PressEdgeIsLatchedUntilTakenAndNotRepeatedWhileHeld) {
    Input input;
    input.setKey(KeyEnter, true);
    input.setKey(KeyEnter, true); // still held: no second edge
    EXPECT_TRUE(input.isKeyDown(KeyEnter));
    EXPECT_TRUE(input.takeKeyPressed(KeyEnter));
    EXPECT_FALSE(input.takeKeyPressed(KeyEnter));

    // A press and release between two reads is still seen once.
    input.setKey(KeySpace, true);
    input.setKey(KeySpace, false);
    EXPECT_FALSE(input.isKeyDown(KeySpace));
    EXPECT_TRUE(input.takeKeyPressed(KeySpace));
    EXPECT_FALSE(input.takeKeyPressed(KeySpace));

    input.setMouseButton(MouseLeft, true);
    EXPECT_TRUE(input.takeMouseButtonPressed(MouseLeft));
    EXPECT_FALSE(input.takeMouseButtonPressed(MouseLeft));
    EXPECT_TRUE(input.isMouseButtonDown(MouseLeft));
}

TEST(InputTest, CodesOutOfRangeReadAsReleased) {
    Input input;
    // Tries one below the range, the first code past its end and one far outside. Both the write
    // and the reads must ignore them.
    for (int code : {-1, kKeyCodeCount, 100000}) {
        input.setKey(code, true);
        EXPECT_FALSE(input.isKeyDown(code));
        EXPECT_FALSE(input.takeKeyPressed(code));
    }
    input.setMouseButton(kMouseButtonCount, true);
    EXPECT_FALSE(input.isMouseButtonDown(kMouseButtonCount));
    EXPECT_FALSE(input.isGamepadAvailable(kGamepadCount));
    EXPECT_FALSE(input.isGamepadButtonDown(0, kGamepadButtonCount));
    EXPECT_EQ(input.gamepadAxis(-1, 0), 0.0f);
}

TEST(InputTest, GamepadReadsOnlyWhileConnected) {
    Input input;
    Input::Gamepad pad;
    pad.connected = true;
    pad.buttons[GamepadRightFaceDown] = true;
    pad.axes[GamepadAxisLeftX] = -0.5f;
    // Axis values come back exactly as stored, here -1 for a trigger.
    pad.axes[GamepadAxisLeftTrigger] = -1.0f;
    input.setGamepad(1, pad);
    EXPECT_FALSE(input.isGamepadAvailable(0));
    EXPECT_TRUE(input.isGamepadAvailable(1));
    EXPECT_TRUE(input.isGamepadButtonDown(1, GamepadRightFaceDown));
    EXPECT_FLOAT_EQ(input.gamepadAxis(1, GamepadAxisLeftX), -0.5f);
    EXPECT_FLOAT_EQ(input.gamepadAxis(1, GamepadAxisLeftTrigger), -1.0f);

    // Only the flag changes: the button and axis in pad keep their old values, so the reads
    // themselves must depend on connected.
    pad.connected = false;
    input.setGamepad(1, pad);
    EXPECT_FALSE(input.isGamepadButtonDown(1, GamepadRightFaceDown));
    EXPECT_EQ(input.gamepadAxis(1, GamepadAxisLeftX), 0.0f);
}

TEST(InputTest, MouseMotionAccumulatesUntilTaken) {
    Input input;
    input.addMouseMotion(3, 4);
    input.addMouseMotion(-1, 1);
    Input::MouseDelta d = input.takeMouseDelta();
    // The two motions add up: 3 - 1 = 2 and 4 + 1 = 5.
    EXPECT_FLOAT_EQ(d.x, 2.0f);
    EXPECT_FLOAT_EQ(d.y, 5.0f);
    d = input.takeMouseDelta();
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
}

TEST(InputTest, CursorRequestsReachThePumpOnceAndResetClearsEverything) {
    Input input;
    bool hidden = false;
    EXPECT_FALSE(input.takeCursorRequest(hidden));
    input.enableCursor(); // already visible: nothing to do
    EXPECT_FALSE(input.takeCursorRequest(hidden));
    input.disableCursor();
    EXPECT_TRUE(input.isCursorHidden());
    ASSERT_TRUE(input.takeCursorRequest(hidden));
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(input.takeCursorRequest(hidden));

    // Sets both a level and an untaken edge, and the cursor is still hidden from above, so reset()
    // has to clear all three.
    input.setKey(KeyA, true);
    input.setWindowState({true, true, false, false});
    input.reset();
    EXPECT_FALSE(input.isKeyDown(KeyA));
    EXPECT_FALSE(input.takeKeyPressed(KeyA));
    EXPECT_FALSE(input.windowState().ready);
    EXPECT_FALSE(input.isCursorHidden());
}

// An edge is a latch and not a counter: two presses before one take would count once, and the
// reader would wait for the 200th press forever. The writer therefore waits for each take before
// it presses again.
TEST(InputTest, ReaderOnAnotherThreadSeesEachPressOnce) {
    Input input;
    constexpr int kPresses = 200;
    std::atomic<int> seen{0};
    std::thread reader([&] {
        // Spins until every press was taken; each press is released before the next.
        while (seen < kPresses) {
            if (input.takeKeyPressed(KeyTab))
                ++seen;
        }
    });
    for (int i = 0; i < kPresses; ++i) {
        // Press i starts only when i takes were seen: press 3 waits until seen is 3. The first
        // press has nothing to wait for.
        while (input.isKeyDown(KeyTab) || (i > 0 && seen < i))
            std::this_thread::yield();
        input.setKey(KeyTab, true);
        input.setKey(KeyTab, false);
    }
    // The reader uses input and seen by reference, so it must end before they go out of scope.
    reader.join();
    EXPECT_EQ(seen, kPresses);
}

} // namespace
} // namespace nxr::platform
