// The firmware decisions: what a report of the information query makes the window show, and what
// counts as a completed upgrade.
#include <gtest/gtest.h>

#include "app/firmware.h"

using firmware::Verdict;

// Checks how the text of the upgrade tool's report becomes decisions, and how the tool's own
// command is put together. A whole report goes into Judge, which returns a verdict plus the
// window's label, button and warning; separate helpers cut the revision text and single values out
// of such a report. Two of the tests walk a table of literal reports, so a new case is one more
// row.
TEST(FirmwareVerdict, FromTheReport) {
    struct Case {
        const char* name;
        std::string report;
        Verdict verdict;
        std::optional<std::string> label;
    };
    // The label takes what stands between the first and second "Revision", or up to the end, while
    // 56230a17 is looked for in the whole report, even before the marker. So "Revision x Revision
    // 56230a17" is old although its label shows only " x ". Both searches mind upper and lower
    // case. A marker without 56230a17 counts as latest, even with nothing after it, and only that
    // label gets an extra line break before its message.
    const Case cases[] = {
        {"old", "Model X\nFirmware Revision : 56230a17\n", Verdict::OldRevision,
         "FW Revision : 56230a17\nThis is Older Version,\nPlease Upgrade FW to latest"},
        {"latest", "Firmware Revision : 56240b31\n", Verdict::LatestRevision,
         "FW Revision : 56240b31\n\nThis is latest Version,\nNo Need Upgrade"},
        {"Revision twice", "Revision A 56230a17 Revision B\n", Verdict::OldRevision,
         "FW Revision A 56230a17 This is Older Version,\nPlease Upgrade FW to latest"},
        {"old revision only after the second Revision", "Revision x Revision 56230a17", Verdict::OldRevision,
         "FW Revision x This is Older Version,\nPlease Upgrade FW to latest"},
        {"old revision before the first Revision", "56230a17\nRevision: y", Verdict::OldRevision,
         "FW Revision: yThis is Older Version,\nPlease Upgrade FW to latest"},
        {"ends with Revision", "Firmware Revision", Verdict::LatestRevision,
         "FW Revision\nThis is latest Version,\nNo Need Upgrade"},
        {"ends with Revision, old", "56230a17 Revision", Verdict::OldRevision,
         "FW RevisionThis is Older Version,\nPlease Upgrade FW to latest"},
        {"lower case only", "firmware revision : 56230a17", Verdict::NoInformation, std::nullopt},
        {"upper case only", "FIRMWARE REVISION : 56230A17", Verdict::NoInformation, std::nullopt},
        {"old revision in upper case", "Revision : 56230A17", Verdict::LatestRevision,
         "FW Revision : 56230A17\nThis is latest Version,\nNo Need Upgrade"},
        {"empty", "", Verdict::NoInformation, std::nullopt},
        {"access denied", "Error: access denied\n", Verdict::NoInformation, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware::Decision d = firmware::Judge(c.report);
        EXPECT_EQ(d.verdict, c.verdict);
        // An unset label equals only std::nullopt, so an empty text would fail the rows without
        // information.
        EXPECT_EQ(d.labelText, c.label);
        // The button and the warning follow from the verdict alone, so they are checked here and
        // not repeated in the rows.
        switch (c.verdict) {
            case Verdict::OldRevision:
                EXPECT_TRUE(d.buttonEnabled);
                EXPECT_EQ(d.buttonText, "Upgrade");
                EXPECT_FALSE(d.warnUser);
                break;
            case Verdict::LatestRevision:
                EXPECT_FALSE(d.buttonEnabled);
                EXPECT_EQ(d.buttonText, "No Needed Upgrade");
                EXPECT_FALSE(d.warnUser);
                break;
            case Verdict::NoInformation:
                EXPECT_FALSE(d.buttonEnabled);
                EXPECT_EQ(d.buttonText, "Exception in obtaining FW info");
                EXPECT_TRUE(d.warnUser);
                break;
        }
    }
}

TEST(FirmwareVerdict, RevisionTextKeepsLineBreaks) {
    // The markers are left out and the text between them comes back untrimmed, with its leading
    // and trailing line breaks.
    EXPECT_EQ(firmware::RevisionText("a Revision\n1\n2\nRevision b"), "\n1\n2\n");
    EXPECT_EQ(firmware::RevisionText("no marker"), "");
}

// The disk's model and serial number for fleet reports, from the lines of the tool's report that
// start with their names; what is not there (or empty) is none, never a neighbour's value.
TEST(FirmwareReport, ModelAndSerialFromTheirLines) {
    struct Case {
        const char* report;
        std::optional<std::string> model;
        std::optional<std::string> serial;
    };
    // A colon or an equals sign may follow the name, and blanks around the value are trimmed while
    // those inside stay: the second row gives "S 2". "Model : X" gives none because the full name
    // has to match.
    const Case cases[] = {
        {"  Model Number      : Orvald NX-512 NVMe SSD\r\n  Serial Number     : OV2211A00427\r\n"
         "  Firmware Revision : 56230a17\r\n",
         "Orvald NX-512 NVMe SSD", "OV2211A00427"},
        {"Model Number=X1\nSerial Number = \t S 2 \t\n", "X1", "S 2"},
        // A lone CR ends a line too; the first line of a name counts.
        {"Model Number: A\rModel Number: B\r", "A", std::nullopt},
        // Empty values, and names inside other lines, are none.
        {"Model Number :   \nThe Serial Number is secret\n", std::nullopt, std::nullopt},
        {"Model : X\r\nFirmware Revision : 56230a17\r\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"Serial Number : last line without end", std::nullopt, "last line without end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firmware::ReportLineValue(c.report, firmware::kModelLine), c.model) << c.report;
        EXPECT_EQ(firmware::ReportLineValue(c.report, firmware::kSerialLine), c.serial) << c.report;
    }
}

TEST(FirmwareTool, PathsArgumentsAndTheLoggedCommandLine) {
    firmware::ToolPaths paths = firmware::PathsIn("/opt/my tools");
    EXPECT_EQ(paths.tool, std::filesystem::path("/opt/my tools/Orvald/Quillmont.exe"));
    EXPECT_EQ(paths.image, std::filesystem::path("/opt/my tools/Orvald/Pellwick.fluf"));
    EXPECT_EQ(firmware::InformationArguments(), (std::vector<std::string>{"-info", "disk", "0"}));
    std::vector<std::string> upgrade = firmware::UpgradeArguments(paths);
    // The image path stays one list element in spite of the space in its folder.
    EXPECT_EQ(upgrade, (std::vector<std::string>{"-upgrade", "disk", "0", "1", "/opt/my tools/Orvald/Pellwick.fluf"}));
    // The text is joined with plain spaces and no quotes, so a space in a path looks like a
    // separator; only the argument list keeps the boundaries.
    EXPECT_EQ(firmware::CommandLineText(paths.tool, firmware::InformationArguments()),
              "/opt/my tools/Orvald/Quillmont.exe -info disk 0");
    EXPECT_EQ(firmware::CommandLineText(paths.tool, upgrade),
              "/opt/my tools/Orvald/Quillmont.exe -upgrade disk 0 1 /opt/my tools/Orvald/Pellwick.fluf");
}
