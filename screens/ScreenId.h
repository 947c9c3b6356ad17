#pragma once

// The seven slots of the window's screen table. Slot 4 stays empty: switching
// to it shows the plain background.
enum class ScreenId : int {
    Drop = 0,        // waits for a dropped file
    Loading = 1,     // "로딩중" while the file decodes
    Edit = 2,        // the graph and its commands
    Saving = 3,      // "저장중" over the edit screen
    Empty = 4,
    Processing = 5,  // "처리중" over the edit screen
    Help = 6,
};

constexpr int kScreenCount = 7;

constexpr int slotOf(ScreenId id) { return static_cast<int>(id); }
