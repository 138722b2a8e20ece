// What module 0 of the library says about itself.
#pragma once

#include <gtest/gtest.h>

#include "SEModuleProperties.h"

namespace test_support {

inline void ExpectModuleZero(const SEModuleProperties& properties) {
    EXPECT_STREQ(properties.name, "qk_Lumo");
    // Compares pointers, not characters: id and about must point to the very text that name points
    // to, so equal copies would fail.
    EXPECT_EQ(properties.id, properties.name) << "one text for all three";
    EXPECT_EQ(properties.about, properties.name);
    EXPECT_EQ(properties.flags, 0x200);
    EXPECT_EQ(properties.flags2, 0x100);
    EXPECT_EQ(properties.interface_version, 2230);
}

}  // namespace test_support
