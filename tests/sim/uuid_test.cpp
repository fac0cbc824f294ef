/*
 * Checks how UUID text is read and printed, and how errors are described. Two table-driven suites
 * cover parsing: texts that must parse, each paired with the text it must print as, and texts that
 * must be refused. Plain tests then pin the byte order, equality, ordering and hashing of the
 * parsed values, and the one-line form of an error.
 */
#include "zemkit/ble.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zem::ble {
namespace {

struct GoodUuid {
    const char* text;
    const char* canonical;
};

class UuidReads : public ::testing::TestWithParam<GoodUuid> {};

// Goes round twice: text to value to text, then the printed text back to a value that must equal
// the first. Lower-case input still prints in upper case.
TEST_P(UuidReads, TheCanonicalFormInEitherCase) {
    const auto uuid = Uuid::fromString(GetParam().text);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), GetParam().canonical);
    EXPECT_EQ(Uuid::fromString(uuid->uuidString()), uuid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UuidReads,
    ::testing::Values(
        GoodUuid{"F6EC37DB-BDA1-46EC-A43A-6D86DE88561D", "F6EC37DB-BDA1-46EC-A43A-6D86DE88561D"},
        GoodUuid{"af20fbac-2518-4998-9af7-af42540731b3", "AF20FBAC-2518-4998-9AF7-AF42540731B3"},
        GoodUuid{"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        GoodUuid{"fFfFfFfF-0a0B-c0D0-e0F0-123456789aBc", "FFFFFFFF-0A0B-C0D0-E0F0-123456789ABC"}));

class UuidRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(UuidRefuses, AnythingElse) {
    EXPECT_FALSE(Uuid::fromString(GetParam()));
}

// After the empty, 35-character and 37-character texts, each entry is exactly 36 characters long,
// so a length check alone cannot refuse it. They cover a dash overwritten by a digit, a dash one
// place early, a non-hex letter, braces, a leading blank, a trailing newline, and blanks for
// dashes.
INSTANTIATE_TEST_SUITE_P(Texts, UuidRefuses,
                         ::testing::Values("", "F6EC37DB-BDA1-46EC-A43A-6D86DE88561",
                                           "F6EC37DB-BDA1-46EC-A43A-6D86DE88561DD",
                                           "F6EC37DBBBDA1-46EC-A43A-6D86DE88561D",
                                           "F6EC37D-BBDA1-46EC-A43A-6D86DE88561D",
                                           "G6EC37DB-BDA1-46EC-A43A-6D86DE88561D",
                                           "{6EC37DB-BDA1-46EC-A43A-6D86DE88561}",
                                           " F6EC37DB-BDA1-46EC-A43A-6D86DE88561",
                                           "F6EC37DB-BDA1-46EC-A43A-6D86DE88561\n",
                                           "F6EC37DB BDA1 46EC A43A 6D86DE88561D"));

// Byte 0 comes from the first two digits. A layout that stored the leading groups little-endian
// would begin 4, 3, 2, 1 and fail.
TEST(Uuid, KeepsItsBytesInNetworkOrder) {
    const auto uuid = Uuid::fromString("01020304-0506-0708-090A-0B0C0D0E0F10");
    ASSERT_TRUE(uuid);
    const Uuid::Bytes expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(uuid->bytes(), expected);
    EXPECT_FALSE(uuid->isNil());
    EXPECT_TRUE(Uuid().isNil());
}

TEST(Uuid, EqualUuidsHashAlikeAndOrder) {
    const auto a = *Uuid::fromString("F6EC37DB-BDA1-46EC-A43A-6D86DE88561D");
    const auto b = *Uuid::fromString("f6ec37db-bda1-46ec-a43a-6d86de88561d");
    const auto c = *Uuid::fromString("AF20FBAC-2518-4998-9AF7-AF42540731B3");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_LT(c, a);
    // The set collapses a and b only if equal values also hash equally, so three insertions leave
    // two elements.
    std::unordered_set<Uuid, UuidHash> set = {a, b, c};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Error, DescribesItselfForConsoleLines) {
    EXPECT_EQ(describe(std::nullopt), "nil");
    const Error att{ErrorDomain::att, attInsufficientEncryption, "Encryption is insufficient."};
    EXPECT_EQ(describe(att), "Error Domain=ATT Code=15 \"Encryption is insufficient.\"");
    EXPECT_TRUE(att.isAtt(15));
    EXPECT_FALSE(att.isAtt(3));
    // An empty message drops the quoted part altogether instead of printing empty quotes.
    const Error central{ErrorDomain::central, 15, ""};
    EXPECT_FALSE(central.isAtt(15)); // the code alone is not enough
    EXPECT_EQ(central.description(), "Error Domain=Central Code=15");
}

} // namespace
} // namespace zem::ble
