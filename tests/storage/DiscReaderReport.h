#pragma once

// The report of the IOP disc reader (guest/tests/iop/disc_reader.c, disc_module.c): one word each,
// and what it holds once the reader has found a file and read it in full.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace ps2_storage::test {

enum DiscReportWord {
    kReportFound,
    kReportLbn,
    kReportSize,
    kReportReadResult,
    kReportWaitResult,
    kReportFlagBits,
    kReportError,
    kReportReason,
    kReportEarlyCalls,
    kReportCalls,
    kReportModuleBuffer, // the module form: where its buffer lies
};

// Found at lbn, read, the event flag's bits seen by the wait, and the callback run once with the
// read's reason after the read had returned.
inline void expectCompletedRead(const std::function<uint32_t(DiscReportWord)>& word, uint32_t lbn,
                                uint32_t size) {
    EXPECT_EQ(word(kReportFound), 1u);
    EXPECT_EQ(word(kReportLbn), lbn);
    EXPECT_EQ(word(kReportSize), size);
    EXPECT_EQ(word(kReportReadResult), 1u);
    EXPECT_EQ(word(kReportWaitResult), 0u);
    EXPECT_EQ(word(kReportFlagBits) & 0x29u, 0x29u);
    EXPECT_EQ(word(kReportError), 0u);
    EXPECT_EQ(word(kReportEarlyCalls), 0u); // the callback never runs inside the read
    EXPECT_EQ(word(kReportCalls), 1u);
    EXPECT_EQ(word(kReportReason), 1u);
}

} // namespace ps2_storage::test
