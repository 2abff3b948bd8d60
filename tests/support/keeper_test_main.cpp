// The main of a test program whose tests press the upgrade button in-process: the program is also
// the flash keeper that the press starts (the program itself again, as the real programs do).
#include <gtest/gtest.h>

#include <cstring>

#include "app/keeper.h"

int main(int argc, char** argv) {
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], app::kAllowOlderOption) == 0)) &&
        std::strcmp(argv[1], app::kKeeperOption) == 0) {
        return app::KeeperMain(argv[2], argc == 4);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
