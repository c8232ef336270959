#include "desktop/state_events.h"

#include <gtest/gtest.h>

namespace kuv {
namespace {

TEST(StateEvents, CommandsThatChangeStateNameWhatTheyChange) {
    EXPECT_EQ(topics_changed_by("kuv_sweep"),
              (std::vector<std::string_view>{"vault", "processes", "agents", "sludge"}));
    EXPECT_EQ(topics_changed_by("kuv_quarantine_security"),
              (std::vector<std::string_view>{"vault", "agents"}));
    EXPECT_EQ(topics_changed_by("kuv_chill_process"), (std::vector<std::string_view>{"processes"}));
    for (const char* reader : {"kuv_scan", "kuv_quarantine_list", "kuv_get_active_processes",
                               "kuv_measure_sludge", "close_popout", "kuv_nope"}) {
        EXPECT_TRUE(topics_changed_by(reader).empty()) << reader;
    }
}

}  // namespace
}  // namespace kuv
