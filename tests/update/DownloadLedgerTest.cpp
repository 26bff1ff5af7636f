// The books of a run's downloads: how the bar counts a file's bytes, what a
// failed or stopped transfer leads to (a retry, after how long, or a final
// failure), and when the run gives up every remaining file.
#include <gtest/gtest.h>

#include <vector>

#include "update/DownloadLedger.h"

namespace {

class DownloadLedgerTest : public ::testing::Test {
protected:
    DownloadLedgerTest() {
        setRunTimings({.probeBudgetMs = 120000,
                       .giveUpMs = 180000,
                       .retryDelayMs = 100,
                       .retryDelayMaxMs = 2000});
        ledger.start(3);
    }
    ~DownloadLedgerTest() override { setRunTimings(RunTimings{}); }

    FailureVerdict fail(std::size_t file, LONG errorCode, long httpStatus = 0, DWORD now = 1000,
                        DownloadStatus status = DL_FAILED) {
        LONGLONG change = 0;
        const FailureVerdict verdict =
            ledger.onFailure(file, status, errorCode, httpStatus, now, &change);
        barChanges.push_back(change);
        return verdict;
    }

    DownloadLedger ledger;
    std::vector<LONGLONG> barChanges;
};

// The bar counts what each file's data file holds: a restart from byte 0
// takes the bytes back out, a resumed file counts what it already had.
TEST_F(DownloadLedgerTest, TheBarCountsWhatTheDataFileHolds) {
    struct Step {
        std::size_t file;
        DWORD present;
        LONGLONG change;
    };
    const Step steps[] = {
        {0, 0, 0},         {0, 4000, 4000},  {1, 70000, 70000},  // a resume: counted at once
        {0, 9000, 5000},   {0, 1000, -8000},                     // started again from byte 0
        {1, 80000, 10000},
    };
    for (const Step& s : steps) EXPECT_EQ(ledger.recount(s.file, s.present, true, 0), s.change);
    EXPECT_EQ(ledger.of(0).counted, 1000u);
    // A complete body that failed its check was thrown away: out of the bar.
    (void)fail(1, DL_ERROR_CHECKSUM);
    EXPECT_EQ(barChanges.back(), -80000);
    EXPECT_EQ(ledger.of(1).counted, 0u);
}

// Retries: a hundred after the first attempt; three complete bodies that
// fail their check, or three verified files that cannot replace their
// target, end the file early. Servers in trouble are waited for; a refusal
// and a replacement are retried at once.
TEST_F(DownloadLedgerTest, AFileIsRetriedUntilItsLimitsAndWaitedForWhenTheServerIsInTrouble) {
    struct Case {
        const char* name;
        LONG errorCode;
        long httpStatus;
        DWORD retries;  // failures that are retried before the final one
        DWORD firstDelay;
    };
    const Case cases[] = {
        {"404", 404, 404, RETRY_LIMIT, 0},
        {"a failed connection", 7, 0, RETRY_LIMIT, 100},
        {"500 on the body", 0, 500, RETRY_LIMIT, 100},
        {"an answer refused", DL_ERROR_ANSWER, 206, RETRY_LIMIT, 100},
        {"a body that fails its hash", DL_ERROR_CHECKSUM, 200, MISMATCH_LIMIT - 1, 0},
        {"a target that cannot be replaced", DL_ERROR_REPLACE, 200, REPLACE_LIMIT - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.start(1);
        for (DWORD i = 0; i < c.retries; ++i) {
            const FailureVerdict verdict = fail(0, c.errorCode, c.httpStatus);
            ASSERT_TRUE(verdict.retry) << i;
            if (i == 0) {
                EXPECT_EQ(verdict.delayMs, c.firstDelay);
            }
            EXPECT_FALSE(verdict.giveUpAll);
        }
        const FailureVerdict last = fail(0, c.errorCode, c.httpStatus);
        EXPECT_FALSE(last.retry);
        EXPECT_FALSE(last.giveUpAll);
        EXPECT_EQ(ledger.of(0).lastError, c.errorCode);
    }
}

// A stopped transfer (the player's cancel, a shutdown) is retried like any
// other attempt, at once.
TEST_F(DownloadLedgerTest, AStoppedTransferIsAnAttemptRetriedAtOnce) {
    const FailureVerdict verdict = fail(2, 0, 0, 1000, DL_ABORTED);
    EXPECT_TRUE(verdict.retry);
    EXPECT_EQ(verdict.delayMs, 0u);
    EXPECT_EQ(ledger.of(2).attempts, 1u);
}

// The give-up clock runs from the first transfer of a listed file: a long
// check before it counts for nothing. Once no byte has arrived for the
// give-up time, the failure that notices gives up every remaining file, and
// every later one is final.
TEST_F(DownloadLedgerTest, TheRunGivesUpOnlyAfterTheGiveUpTimeWithoutBytes) {
    // Long after the run started, before any transfer: nothing to give up.
    EXPECT_TRUE(fail(0, 7, 0, 500000).retry);
    ledger.start(3);
    ledger.startClock(500000);
    EXPECT_TRUE(fail(0, 7, 0, 500000 + 179999).retry);
    (void)ledger.recount(1, 100, true, 600000);  // bytes arrived: the clock starts again
    EXPECT_TRUE(fail(0, 7, 0, 600000 + 179999).retry);
    const FailureVerdict giving = fail(0, 7, 0, 600000 + 180000);
    EXPECT_TRUE(giving.giveUpAll);
    EXPECT_FALSE(giving.retry);
    EXPECT_TRUE(ledger.givingUp());
    const FailureVerdict later = fail(2, 404, 404, 600000 + 180001);
    EXPECT_FALSE(later.retry);
    EXPECT_FALSE(later.giveUpAll) << "the run gives up once";
    // A later start of the clock does not move it.
    ledger.start(1);
    ledger.startClock(10);
    ledger.startClock(100000);
    EXPECT_TRUE(fail(0, 7, 0, 180009).retry);
    EXPECT_TRUE(fail(0, 7, 0, 180010).giveUpAll);
}

}  // namespace
