/*
 * Tests the process-table helpers against ps-style text and an in-memory table. Parsing is checked
 * directly on an exit status and printed output. The tree walks and signaling run against
 * FakeProcessTable, whose scripted snapshots can change between successive reads of one id, so an
 * id reused mid-walk can be played out. Each walking test also checks that the fake recorded no
 * signal, showing that walking and adopting only read the table.
 */
#include "Installers/FoundationCommandRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

// Each case gives ps's exit status and printed text. A line is read as parent id, state, then the
// start time to the end of the line with outer blanks trimmed; a state of "Z+" marks a zombie. The
// id 77 is passed in rather than parsed, so every expected snapshot carries 77.
TEST(ProcessSnapshotParsing, ReadsWhatPsPrints) {
    struct Case {
        const char* name;
        int status;
        std::string output;
        std::optional<ProcessSnapshot> expected;
    };
    const Case cases[] = {
        {"running process", 0, "    1 Ss   Mon Jan 15 10:00:00 2024\n",
         ProcessSnapshot{77, "Mon Jan 15 10:00:00 2024", 1, false}},
        {"zombie; inner blanks of the start time kept", 0, "  412 Z+   Tue Feb  3 01:02:03 2025  \n",
         ProcessSnapshot{77, "Tue Feb  3 01:02:03 2025", 412, true}},
        {"signed parent id", 0, "+5 S Wed Mar  4 05:06:07 2026",
         ProcessSnapshot{77, "Wed Mar  4 05:06:07 2026", 5, false}},
        {"ps failed", 1, "    1 Ss   Mon Jan 15 10:00:00 2024\n", std::nullopt},
        {"nothing printed", 0, "\n", std::nullopt},
        {"no start time", 0, "1 S\n", std::nullopt},
        {"parent id not a number", 0, "x S Mon Jan 15 10:00:00 2024", std::nullopt},
        {"parent id out of range", 0, "4294967296 S Mon Jan 15 10:00:00 2024", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemProcessTable::parseSnapshot(77, c.status, c.output), c.expected);
    }
    // Each line that reads as a number is kept, with leading blanks and a plus sign allowed;
    // anything else is dropped. So "abc" vanishes and the order of the rest is kept.
    EXPECT_EQ(SystemProcessTable::parseProcessIDs("12\n 34\nabc\n+56\n"),
              (std::vector<std::int32_t>{12, 34, 56}));
}

// A process table made up by the test, recording the signals it is asked to send.
class FakeProcessTable final : public ProcessTable {
public:
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    std::map<std::int32_t, std::vector<ProcessSnapshot>> snapshots;  // successive answers; the last repeats
    std::map<std::int32_t, std::string> environments;                // one entry each is enough here

    std::optional<ProcessSnapshot> snapshot(std::int32_t id) const override {
        std::lock_guard lock(mutex_);
        const auto found = snapshots.find(id);
        if (found == snapshots.end() || found->second.empty()) {
            return std::nullopt;
        }
        // Reads are counted per id and the index is clamped to the last answer. With two answers,
        // reads 1, 2 and 3 get indices 0, 1 and 1.
        auto& asked = asked_[id];
        return found->second[std::min(asked++, found->second.size() - 1)];
    }
    std::vector<std::int32_t> childProcessIDs(std::int32_t id) const override {
        const auto found = children.find(id);
        return found == children.end() ? std::vector<std::int32_t>{} : found->second;
    }
    void sendSignal(std::int32_t id, int signalNumber) const override {
        std::lock_guard lock(mutex_);
        signals.emplace_back(id, signalNumber);
    }
    void signalGroup(std::int32_t id, int signalNumber) const override {
        std::lock_guard lock(mutex_);
        // Group signals are recorded under the negated id, so one list tells them apart from
        // single-process signals.
        signals.emplace_back(-id, signalNumber);
    }
    bool environmentContains(std::int32_t id, std::string_view entry) const override {
        const auto found = environments.find(id);
        // Only a whole-string match against the one stored entry counts.
        return found != environments.end() && found->second == entry;
    }

    mutable std::vector<std::pair<std::int32_t, int>> signals;

private:
    // Guards asked_ and signals, the only state the overrides change.
    mutable std::mutex mutex_;
    mutable std::map<std::int32_t, std::size_t> asked_;
};

// The parameter order differs from ProcessSnapshot's field order (id, start, parent, zombie), and
// this helper reorders the values.
ProcessSnapshot snap(std::int32_t id, std::int32_t parent, std::string start, bool zombie = false) {
    return ProcessSnapshot{id, std::move(start), parent, zombie};
}

TEST(ProcessTree, WalksConfirmedDescendantsParentsFirst) {
    FakeProcessTable table;
    // 103 lists 100 as a child, closing a loop. 100's snapshot names parent 1, so 100 is not taken
    // again.
    table.children = {{100, {101, 102, 104}}, {101, {103}}, {103, {100}}};
    table.snapshots = {
        {101, {snap(101, 100, "t101")}},
        {102, {snap(102, 100, "t102", true)}},  // zombies are still part of the tree
        {103, {snap(103, 101, "t103")}},
        {104, {snap(104, 1, "t104")}},  // listed, but its snapshot names another parent: the id was reused
        {100, {snap(100, 1, "t100")}},
    };
    // 103 follows 102 even though it descends from 101, so each level of children comes before the
    // level below it.
    EXPECT_EQ(ProcessTree::descendantIdentities(table, 100),
              (std::vector<ProcessIdentity>{{101, "t101"}, {102, "t102"}, {103, "t103"}}));
    // Root 0 yields nothing; the fake lists no children for it either.
    EXPECT_TRUE(ProcessTree::descendantIdentities(table, 0).empty());
    EXPECT_TRUE(table.signals.empty());
}

TEST(ProcessTree, AdoptsOnlyChildrenProvenToCarryTheRunsMarker) {
    const std::string marker = "KESTRUNE_RUN_MARKER=7-1";
    FakeProcessTable table;
    table.children = {{500, {501, 502, 503, 504, 505, 506, 507}}, {502, {510}}};
    table.snapshots = {
        {501, {snap(501, 500, "t501")}},  // the run's own child: walked, never adopted
        {502, {snap(502, 500, "t502")}},  // adopted, with its own child
        {510, {snap(510, 502, "t510")}},  // below an adopted one: no marker needed
        {503, {snap(503, 500, "t503")}},  // another run's, or nobody's
        {504,
         {snap(504, 500, "t504"), snap(504, 500, "later")}},  // the id was reused while its marker was read
        {505, {snap(505, 1, "t505")}},                        // listed, but no longer this process's child
        {506, {snap(506, 500, "t506", true)}},                // ended: nothing to stop
        {507, {snap(507, 500, "t507")}},
    };
    table.environments = {{501, marker}, {502, marker}, {503, "KESTRUNE_RUN_MARKER=7-2"},
                          {504, marker}, {505, marker}, {506, marker},
                          {507, marker}};
    // 510 comes straight after its parent 502 and before 507, so an adopted process's own
    // descendants come before the next adopted sibling.
    EXPECT_EQ(ProcessTree::adoptedIdentities(table, 500, 501, marker),
              (std::vector<ProcessIdentity>{{502, "t502"}, {510, "t510"}, {507, "t507"}}));
    // An empty marker adopts nothing.
    EXPECT_TRUE(ProcessTree::adoptedIdentities(table, 500, 501, "").empty());
    EXPECT_TRUE(table.signals.empty());
}

TEST(ProcessTree, SignalsOnlyProcessesWhoseIdentityStillHolds) {
    FakeProcessTable table;
    table.snapshots = {
        {201, {snap(201, 1, "t201")}},
        {202, {snap(202, 1, "later process")}},  // the id now names a process started later
        {203, {snap(203, 1, "t203", true)}},     // ended, not yet reaped
        {205, {snap(205, 1, "t205"), snap(205, 1, "reused")}},
    };
    const std::vector<ProcessIdentity> identities{
        {201, "t201"}, {202, "t202"}, {203, "t203"}, {204, "t204"}, {205, "t205"}};
    // This call consumes 205's first answer. signalIdentities then sees "reused" and skips 205.
    // 204 has no snapshot at all.
    EXPECT_TRUE(ProcessTree::isAlive(table, {205, "t205"}));
    ProcessTree::signalIdentities(table, identities, SIGTERM);
    // Only 201 still has its recorded start time and is not a zombie.
    EXPECT_EQ(table.signals, (std::vector<std::pair<std::int32_t, int>>{{201, SIGTERM}}));
}

}  // namespace
}  // namespace kestrune
