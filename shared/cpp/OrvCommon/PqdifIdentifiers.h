// The identifiers of the PQDIF files (IEEE 1159.3): the standard tags and
// IDs under their standard names, and the maker's own identifiers.
//
// Usage:
//   list.Append(node with tag tagChannelDefns);
//   series.UnitsId = ID_QU_VOLTS;
//   if (g == ID_QT_MAKER_EVENT) ...
//   const char* name = PqdifIdentifierName(guid);   // "tagNameDS", or nullptr
// The maker's identifiers are fixed here once; every program, library, tool
// and test fixture uses these values.  The vendor GUID has been written into
// request files and PQDIF files since the first release and never changes.
#pragma once

#include "platform/pqdif/format/PqdifStandardIds.h"
#include "platform/win32/Guid.h"

#include <cstdint>
#include <cstring>

// The maker's identifiers where the standard has none.
inline constexpr GUID ID_DISTURBANCE_MAKER_DEFAULT = {
    0x7300DBBD,
    0x6BB0,
    0x4F6B,
    {0x86, 0x94, 0xD0, 0xD3, 0x48, 0x71, 0x4C, 0xEC}}; // {7300DBBD-6BB0-4F6B-8694-D0D348714CEC}
// The first three fields are integers and the last eight are single bytes, so the order in memory
// differs from the printed text. On a little-endian machine this value is stored as 9A DE 6A 1D,
// 4A 62, B9 43, then A5 B3 6F 95 E0 0E 6D 4D. A hex dump therefore shows the first three groups
// reversed and the last two as printed.
inline constexpr GUID ID_DISTURBANCE_MAKER_IEC_REPORT = {
    0x1D6ADE9A,
    0x624A,
    0x43B9,
    {0xA5, 0xB3, 0x6F, 0x95, 0xE0, 0x0E, 0x6D, 0x4D}}; // {1D6ADE9A-624A-43B9-A5B3-6F95E00E6D4D}
// The word inline matters as much as constexpr. With it the whole program shares one object at one
// address, however many source files include the header. A plain constexpr at namespace scope
// would give each source file its own copy, and the inline table below, which stores the addresses
// of these constants, would then differ from one source file to the next and break the
// one-definition rule.
inline constexpr GUID ID_DISTURBANCE_MAKER_RECORDING = {
    0xBCA89E6B,
    0xB1C3,
    0x4CA0,
    {0xB5, 0x08, 0x22, 0xD2, 0x26, 0xE5, 0x3B, 0x49}}; // {BCA89E6B-B1C3-4CA0-B508-22D226E53B49}
// The number at the end of these ten names is only part of the name. The values are unrelated, so
// the GUID for a given number cannot be computed, and a range of them cannot be tested with
// less-than or greater-than. Code that handles several of them has to compare against each
// constant in full.
inline constexpr GUID ID_QC_MAKER_1 = {
    0xC0616E5D,
    0xD88D,
    0x4FFF,
    {0x9F, 0x95, 0x2B, 0x1D, 0xDF, 0xBA, 0xA2, 0x98}}; // {C0616E5D-D88D-4FFF-9F95-2B1DDFBAA298}
// The compiler does not compare the text after an initialiser with the initialiser itself, so the
// two must be kept equal by hand. The fourth text group is the first two bytes of the inner braces
// and the fifth group the other six: 0xBB, 0x87 reads as BB87, and 0xE3 to 0xF2 reads as
// E3B625763DF2.
inline constexpr GUID ID_QC_MAKER_2 = {
    0xC0D3E8E1,
    0x2D31,
    0x4F62,
    {0xBB, 0x87, 0xE3, 0xB6, 0x25, 0x76, 0x3D, 0xF2}}; // {C0D3E8E1-2D31-4F62-BB87-E3B625763DF2}
inline constexpr GUID ID_QC_MAKER_3 = {
    0x439ED9EF,
    0xDF79,
    0x4793,
    {0x9E, 0x87, 0x7E, 0x80, 0xEA, 0x63, 0x66, 0x28}}; // {439ED9EF-DF79-4793-9E87-7E80EA636628}
inline constexpr GUID ID_QC_MAKER_4 = {
    0x2FF5A486,
    0xD39F,
    0x4D4B,
    {0xA1, 0xB2, 0x7C, 0x05, 0x64, 0x5A, 0xCF, 0x21}}; // {2FF5A486-D39F-4D4B-A1B2-7C05645ACF21}
inline constexpr GUID ID_QC_MAKER_5 = {
    0x2E955469,
    0x3B0E,
    0x46A3,
    {0xAB, 0x11, 0xA0, 0x39, 0x1E, 0xBC, 0x3F, 0xA8}}; // {2E955469-3B0E-46A3-AB11-A0391EBC3FA8}
inline constexpr GUID ID_QC_MAKER_6 = {
    0x8D06C935,
    0xBF53,
    0x4C21,
    {0x9A, 0x4E, 0xC7, 0xAA, 0xB5, 0x6A, 0x9A, 0xB6}}; // {8D06C935-BF53-4C21-9A4E-C7AAB56A9AB6}
inline constexpr GUID ID_QC_MAKER_7 = {
    0x23105656,
    0x412C,
    0x4502,
    {0x9B, 0x93, 0x31, 0x7A, 0x1A, 0xF9, 0xE4, 0x2F}}; // {23105656-412C-4502-9B93-317A1AF9E42F}
inline constexpr GUID ID_QC_MAKER_8 = {
    0xBBC102C2,
    0x9FF6,
    0x41D2,
    {0xBE, 0xAE, 0x12, 0x0F, 0xF3, 0x29, 0x9A, 0xEC}}; // {BBC102C2-9FF6-41D2-BEAE-120FF3299AEC}
inline constexpr GUID ID_QC_MAKER_9 = {
    0x6BE630A7,
    0x66C5,
    0x4FC5,
    {0xAE, 0xBD, 0xE3, 0x0F, 0x88, 0xD5, 0x87, 0x81}}; // {6BE630A7-66C5-4FC5-AEBD-E30F88D58781}
// A further constant of this family also needs a row in PqdifIdentifierTable. Nothing ties the two
// together at compile time: without the row the constant still compiles and compares correctly,
// but PqdifIdentifierName returns nullptr for it.
inline constexpr GUID ID_QC_MAKER_10 = {
    0x4D7269FD,
    0x58DD,
    0x4DCA,
    {0x86, 0xAB, 0xF9, 0x17, 0x1C, 0xBB, 0x35, 0xC9}}; // {4D7269FD-58DD-4DCA-86AB-F9171CBB35C9}
// The table lists four standard ID_QT_ identifiers, CPF, HISTOGRAM, VALUELOG and WAVEFORM, and
// this is the only one added to them here. A branch that handles just those four does not match
// this value, so it needs a case of its own.
inline constexpr GUID ID_QT_MAKER_EVENT = {
    0x5FCF9B18,
    0x28BC,
    0x49A5,
    {0x98, 0x72, 0x73, 0x92, 0xB0, 0xFF, 0xAC, 0x46}}; // {5FCF9B18-28BC-49A5-9872-7392B0FFAC46}
// Eight value types stand beside the ten standard ID_SERIES_VALUE_TYPE_ rows of the table. None of
// them is an alias of another one of the eight, so a test for one does not cover the rest.
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_1 = {
    0xD26D976F,
    0xF8B9,
    0x4BAF,
    {0x88, 0x2F, 0xE0, 0x7F, 0xBC, 0xB7, 0xBF, 0x54}}; // {D26D976F-F8B9-4BAF-882F-E07FBCB7BF54}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_2 = {
    0xB6A9F6C4,
    0x826C,
    0x4325,
    {0xBD, 0xC5, 0xF3, 0xC2, 0x2B, 0xE3, 0x02, 0x56}}; // {B6A9F6C4-826C-4325-BDC5-F3C22BE30256}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_3 = {
    0x972F9DC3,
    0x4EB0,
    0x4681,
    {0x9E, 0x7D, 0xEC, 0x60, 0x49, 0x2B, 0x6C, 0x0D}}; // {972F9DC3-4EB0-4681-9E7D-EC60492B6C0D}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_4 = {
    0x75F8E10F,
    0xA1F2,
    0x4A06,
    {0xB1, 0x70, 0x3C, 0xA7, 0x66, 0x3A, 0xD6, 0x1C}}; // {75F8E10F-A1F2-4A06-B170-3CA7663AD61C}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_5 = {
    0xEB86B05B,
    0x6412,
    0x4BF4,
    {0x95, 0x2C, 0x85, 0x6F, 0x6F, 0xA4, 0xF2, 0x17}}; // {EB86B05B-6412-4BF4-952C-856F6FA4F217}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_6 = {
    0xEE234A74,
    0x7CCB,
    0x4F4D,
    {0x94, 0x12, 0xD4, 0x73, 0x01, 0x52, 0xFB, 0x07}}; // {EE234A74-7CCB-4F4D-9412-D4730152FB07}
// The second field has a leading zero that the text form keeps: 0x0745 is printed as 0745. Code
// that formats a GUID must pad to 8, 4 and 4 digits for the integer fields and 2 for each byte, or
// this value comes out one character short and no longer matches its text.
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_7 = {
    0x53691288,
    0x0745,
    0x4872,
    {0x81, 0xEB, 0x5D, 0xEA, 0xDC, 0xC0, 0x84, 0x9C}}; // {53691288-0745-4872-81EB-5DEADCC0849C}
inline constexpr GUID ID_SERIES_VALUE_TYPE_MAKER_8 = {
    0x49636879,
    0x2452,
    0x4E78,
    {0xB6, 0x01, 0x89, 0x02, 0xF3, 0x72, 0x14, 0x3D}}; // {49636879-2452-4E78-B601-8902F372143D}
// These eight categories carry no series name, and the ones with WREN in the name follow in a
// block of their own. Both blocks are marked as the maker's own in the table, so a lookup limited
// to standard identifiers finds neither.
inline constexpr GUID ID_CATEGORY_CLOCK_RESYNC = {
    0x02B76E44,
    0x2381,
    0x482A,
    {0x87, 0xCE, 0xA7, 0x91, 0xAD, 0x8C, 0x77, 0x35}}; // {02B76E44-2381-482A-87CE-A791AD8C7735}
inline constexpr GUID ID_CATEGORY_DEVICE = {
    0x367FDF70,
    0xD338,
    0x41A7,
    {0x96, 0xC7, 0x41, 0x73, 0xBA, 0x33, 0xA3, 0xCE}}; // {367FDF70-D338-41A7-96C7-4173BA33A3CE}
// The suffixes go 100, 102, 104, and no constants for 101 or 103 are defined here. A loop that
// counts up by one through the suffixes would therefore have gaps; name the three constants one by
// one.
inline constexpr GUID ID_CATEGORY_DSI_100 = {
    0x13044293,
    0x3DE2,
    0x457C,
    {0xAF, 0x5A, 0xF7, 0x26, 0x55, 0x7D, 0x8C, 0x8F}}; // {13044293-3DE2-457C-AF5A-F726557D8C8F}
inline constexpr GUID ID_CATEGORY_DSI_102 = {
    0x58AE0240,
    0x739B,
    0x438E,
    {0x83, 0x9B, 0x0F, 0x07, 0xC3, 0x25, 0xB1, 0x2A}}; // {58AE0240-739B-438E-839B-0F07C325B12A}
inline constexpr GUID ID_CATEGORY_DSI_104 = {
    0x5BB5F39D,
    0x3898,
    0x4715,
    {0x95, 0xA1, 0x80, 0x38, 0xF2, 0x7B, 0x4E, 0x5A}}; // {5BB5F39D-3898-4715-95A1-8038F27B4E5A}
inline constexpr GUID ID_CATEGORY_REBOOT = {
    0x67A751A2,
    0xFD1D,
    0x43FA,
    {0xB2, 0xB7, 0x7E, 0x21, 0x55, 0xA5, 0xAE, 0xA9}}; // {67A751A2-FD1D-43FA-B2B7-7E2155A5AEA9}
inline constexpr GUID ID_CATEGORY_RVC = {
    0x13AFB84C,
    0x3F50,
    0x4DEA,
    {0xAC, 0x88, 0x4F, 0x03, 0x36, 0x1A, 0x93, 0xD9}}; // {13AFB84C-3F50-4DEA-AC88-4F03361A93D9}
inline constexpr GUID ID_CATEGORY_STD = {
    0xCFFD318E,
    0x28D8,
    0x4B3F,
    {0x92, 0x89, 0x92, 0x77, 0xEC, 0x3F, 0xE6, 0xDA}}; // {CFFD318E-28D8-4B3F-9289-9277EC3FE6DA}

// The categories of the Wren series' PQ events.
inline constexpr GUID ID_CATEGORY_WREN_DSI_1 = {
    0xCA3BD1E0,
    0xD117,
    0x453F,
    {0x8C, 0xA7, 0xA2, 0x77, 0x1E, 0xB9, 0xB0, 0x28}}; // {CA3BD1E0-D117-453F-8CA7-A2771EB9B028}
// The three WREN_DSI values are different GUIDs from ID_CATEGORY_DSI_100, 102 and 104, despite the
// similar names. Code that is to accept both groups must compare against all six.
inline constexpr GUID ID_CATEGORY_WREN_DSI_2 = {
    0x4CD8A0DF,
    0x9567,
    0x4242,
    {0xB1, 0x6D, 0xF7, 0x42, 0x19, 0x31, 0x75, 0x5E}}; // {4CD8A0DF-9567-4242-B16D-F7421931755E}
inline constexpr GUID ID_CATEGORY_WREN_DSI_3 = {
    0x73FF67BD,
    0xD23E,
    0x4683,
    {0x84, 0x31, 0x35, 0x36, 0xFB, 0xAB, 0x8D, 0x23}}; // {73FF67BD-D23E-4683-8431-3536FBAB8D23}
// This is not the same value as ID_CATEGORY_CLOCK_RESYNC: one begins with 3A41EB22, the other with
// 02B76E44. A search for only one of them misses entries that carry the other.
inline constexpr GUID ID_CATEGORY_WREN_CLOCK = {
    0x3A41EB22,
    0x4579,
    0x468A,
    {0x83, 0xC4, 0x05, 0xCB, 0xCE, 0xB0, 0x54, 0x23}}; // {3A41EB22-4579-468A-83C4-05CBCEB05423}
inline constexpr GUID ID_CATEGORY_WREN_POWERDOWN = {
    0x977C01B3,
    0x2940,
    0x400F,
    {0xA1, 0x39, 0x15, 0xFB, 0x54, 0xB0, 0xC1, 0x7B}}; // {977C01B3-2940-400F-A139-15FB54B0C17B}
inline constexpr GUID ID_CATEGORY_WREN_IDLE = {
    0x137B6A69,
    0x23C4,
    0x450A,
    {0x96, 0xB8, 0xC1, 0xCC, 0xE5, 0x94, 0x91, 0x3C}}; // {137B6A69-23C4-450A-96B8-C1CCE594913C}
inline constexpr GUID ID_CATEGORY_WREN_CHANNEL = {
    0x9E08CD56,
    0x4A00,
    0x493A,
    {0xB1, 0x48, 0x07, 0x5C, 0x5A, 0xF3, 0x60, 0xF5}}; // {9E08CD56-4A00-493A-B148-075C5AF360F5}
inline constexpr GUID ID_CATEGORY_WREN_TRIGGER = {
    0x053C3334,
    0xF4DF,
    0x4E89,
    {0x9A, 0x8F, 0x78, 0xD4, 0xE4, 0x2C, 0x32, 0x19}}; // {053C3334-F4DF-4E89-9A8F-78D4E42C3219}
// The name extends that of ID_CATEGORY_WREN_TRIGGER but the value shares nothing with it, so a
// comparison with one does not catch the other. Their table names do share a beginning, so code
// that searches by name must compare the whole string and not just a prefix.
inline constexpr GUID ID_CATEGORY_WREN_TRIGGER_OTHER = {
    0x2D46E485,
    0x9A69,
    0x4A32,
    {0xA0, 0xCF, 0x91, 0x24, 0xFE, 0x19, 0x60, 0x24}}; // {2D46E485-9A69-4A32-A0CF-9124FE196024}

namespace HarlVontar {

// The maker (vendor) and its two PQ series (equipment).
inline constexpr GUID VendorGuid = {
    0x6C1A3E52,
    0x9D47,
    0x4B8E,
    {0xA2, 0x61, 0x3F, 0x0D, 0x5B, 0x7C, 0x91, 0xE4}}; // {6C1A3E52-9D47-4B8E-A261-3F0D5B7C91E4}
// In the table this constant is listed as "maker_equipment_guid_Wren", not under its C++ name. The
// same holds for the other two constants of this namespace, so renaming a constant leaves the
// reported text as it is, while changing the table text changes what PqdifIdentifierName returns.
inline constexpr GUID WrenEquipmentGuid = {
    0x85645A4A,
    0x9989,
    0x47D2,
    {0x9C, 0xC1, 0x91, 0xC9, 0x1E, 0x20, 0x30, 0xFC}}; // {85645A4A-9989-47D2-9CC1-91C91E2030FC}
// The two equipment values are independent of each other and of the vendor value; none can be
// derived from another. A further series needs its own constant here and its own row at the end of
// the table.
inline constexpr GUID KiteEquipmentGuid = {
    0x0F7E0E29,
    0xBE36,
    0x4EEF,
    {0x94, 0x37, 0x5B, 0x5F, 0x7C, 0xC7, 0x0A, 0x84}}; // {0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}

} // namespace HarlVontar

// Every identifier above under its name; a numeric one has no GUID.
struct PqdifIdentifier_t {
    // Points to a string literal, which lives as long as the program, so a caller may keep the
    // pointer and must not free it. The text is usually the spelling of the C++ constant; the
    // exceptions are "record_signature" and the three names that begin with "maker_".
    const char* Name;
    // Address of the constant itself, not a copy, and nullptr in the rows of numeric identifiers.
    // This field tells the two kinds of row apart and has to be tested before it is dereferenced.
    const GUID* Guid;
    // Holds the identifier only when Guid is nullptr; in GUID rows the 0 is a filler. Do not use a
    // zero here to recognise a GUID row, because a numeric identifier may itself be 0. Nothing
    // makes the numbers unique across families such as ID_PHASE_ and ID_QU_ either, so a number
    // alone does not identify a row.
    uint32_t Number;
    // PqdifIdentifierName reads this to leave the maker's rows out on request. It is set by hand
    // in each row, and a maker's constant entered with false would be reported as a standard name.
    bool Maker; // the maker's own identifier, not a standard one
};

// The rows come in three groups: standard GUIDs, standard numbers, then the maker's GUIDs. The
// lookup takes the first match, so if a GUID were entered twice the earlier row would give the
// name, and a standard row would win over a maker's row. Apart from that the order has no effect.
// The array length follows from the rows, so adding one needs no count to be changed. The table is
// a compile-time constant, so it can already be used while other static objects are being
// initialised.
inline constexpr PqdifIdentifier_t PqdifIdentifierTable[] = {
    {"tagApplication", &tagApplication, 0, false},
    {"tagAuthor", &tagAuthor, 0, false},
    {"tagCalMustUseARCal", &tagCalMustUseARCal, 0, false},
    {"tagCalOffset", &tagCalOffset, 0, false},
    {"tagCalRatio", &tagCalRatio, 0, false},
    {"tagCalTimeSkew", &tagCalTimeSkew, 0, false},
    {"tagChanTriggerModuleInfo", &tagChanTriggerModuleInfo, 0, false},
    {"tagChanTriggerModuleName", &tagChanTriggerModuleName, 0, false},
    {"tagChanTriggerTypeID", &tagChanTriggerTypeID, 0, false},
    {"tagChannelDefnIdx", &tagChannelDefnIdx, 0, false},
    {"tagChannelDefns", &tagChannelDefns, 0, false},
    {"tagChannelFrequency", &tagChannelFrequency, 0, false},
    {"tagChannelInstances", &tagChannelInstances, 0, false},
    {"tagChannelName", &tagChannelName, 0, false},
    {"tagChannelSettingsArray", &tagChannelSettingsArray, 0, false},
    {"tagChannelTriggerIdx", &tagChannelTriggerIdx, 0, false},
    {"tagCharactDuration", &tagCharactDuration, 0, false},
    {"tagCharactFrequency", &tagCharactFrequency, 0, false},
    {"tagCharactMagnitude", &tagCharactMagnitude, 0, false},
    {"tagComments", &tagComments, 0, false},
    {"tagCompressionAlgorithmID", &tagCompressionAlgorithmID, 0, false},
    {"tagCompressionChecksum", &tagCompressionChecksum, 0, false},
    {"tagCompressionStyleID", &tagCompressionStyleID, 0, false},
    {"tagContainer", &tagContainer, 0, false},
    {"tagCoordinatesDS", &tagCoordinatesDS, 0, false},
    {"tagCopyright", &tagCopyright, 0, false},
    {"tagCreation", &tagCreation, 0, false},
    {"tagCrossTriggerChanIdx", &tagCrossTriggerChanIdx, 0, false},
    {"tagCrossTriggerDeviceName", &tagCrossTriggerDeviceName, 0, false},
    {"tagDataSourceTypeID", &tagDataSourceTypeID, 0, false},
    {"tagDisturbanceCategoryID", &tagDisturbanceCategoryID, 0, false},
    {"tagEffective", &tagEffective, 0, false},
    {"tagEquipmentID", &tagEquipmentID, 0, false},
    {"tagFileName", &tagFileName, 0, false},
    {"tagFullScale", &tagFullScale, 0, false},
    {"tagGroupName", &tagGroupName, 0, false},
    {"tagHintDefaultDisplayID", &tagHintDefaultDisplayID, 0, false},
    {"tagHintGreekPrefixID", &tagHintGreekPrefixID, 0, false},
    {"tagHintPreferredUnitsID", &tagHintPreferredUnitsID, 0, false},
    {"tagKeywords", &tagKeywords, 0, false},
    {"tagLanguage", &tagLanguage, 0, false},
    {"tagLastSaved", &tagLastSaved, 0, false},
    {"tagLastSavedBy", &tagLastSavedBy, 0, false},
    {"tagLocationDS", &tagLocationDS, 0, false},
    {"tagNameDS", &tagNameDS, 0, false},
    {"tagNoiseFloor", &tagNoiseFloor, 0, false},
    {"tagNominalFrequency", &tagNominalFrequency, 0, false},
    {"tagNotes", &tagNotes, 0, false},
    {"tagObservationAggregationSerial", &tagObservationAggregationSerial, 0, false},
    {"tagObservationName", &tagObservationName, 0, false},
    {"tagObservationSerial", &tagObservationSerial, 0, false},
    {"tagOneChannelDefn", &tagOneChannelDefn, 0, false},
    {"tagOneChannelInst", &tagOneChannelInst, 0, false},
    {"tagOneChannelSetting", &tagOneChannelSetting, 0, false},
    {"tagOneSeriesDefn", &tagOneSeriesDefn, 0, false},
    {"tagOneSeriesInstance", &tagOneSeriesInstance, 0, false},
    {"tagOtherChannelIdentifier", &tagOtherChannelIdentifier, 0, false},
    {"tagOwner", &tagOwner, 0, false},
    {"tagOwnerDS", &tagOwnerDS, 0, false},
    {"tagPhaseID", &tagPhaseID, 0, false},
    {"tagPhysicalChannel", &tagPhysicalChannel, 0, false},
    {"tagPrimarySeriesIdx", &tagPrimarySeriesIdx, 0, false},
    {"tagProbInterval", &tagProbInterval, 0, false},
    {"tagProbPercentile", &tagProbPercentile, 0, false},
    {"tagQuantityCharacteristicID", &tagQuantityCharacteristicID, 0, false},
    {"tagQuantityMeasuredID", &tagQuantityMeasuredID, 0, false},
    {"tagQuantityName", &tagQuantityName, 0, false},
    {"tagQuantityResolutionID", &tagQuantityResolutionID, 0, false},
    {"tagQuantitySignificantDigitsID", &tagQuantitySignificantDigitsID, 0, false},
    {"tagQuantityTypeID", &tagQuantityTypeID, 0, false},
    {"tagQuantityUnitsID", &tagQuantityUnitsID, 0, false},
    {"tagRecDataSource", &tagRecDataSource, 0, false},
    {"tagRecMonitorSettings", &tagRecMonitorSettings, 0, false},
    {"tagRecObservation", &tagRecObservation, 0, false},
    {"tagSecurity", &tagSecurity, 0, false},
    {"tagSerialNumberDS", &tagSerialNumberDS, 0, false},
    {"tagSeriesBaseQuantity", &tagSeriesBaseQuantity, 0, false},
    {"tagSeriesDefns", &tagSeriesDefns, 0, false},
    {"tagSeriesInstances", &tagSeriesInstances, 0, false},
    {"tagSeriesNominalQuantity", &tagSeriesNominalQuantity, 0, false},
    {"tagSeriesOffset", &tagSeriesOffset, 0, false},
    {"tagSeriesScale", &tagSeriesScale, 0, false},
    {"tagSeriesShareChannelIdx", &tagSeriesShareChannelIdx, 0, false},
    {"tagSeriesShareSeriesIdx", &tagSeriesShareSeriesIdx, 0, false},
    {"tagSeriesValues", &tagSeriesValues, 0, false},
    {"tagSettingPhysicalConnection", &tagSettingPhysicalConnection, 0, false},
    {"tagStorageMethodID", &tagStorageMethodID, 0, false},
    {"tagSubject", &tagSubject, 0, false},
    {"tagTimeCreate", &tagTimeCreate, 0, false},
    {"tagTimeInstalled", &tagTimeInstalled, 0, false},
    {"tagTimeRemoved", &tagTimeRemoved, 0, false},
    {"tagTimeStart", &tagTimeStart, 0, false},
    {"tagTimeTriggered", &tagTimeTriggered, 0, false},
    {"tagTimeZoneDS", &tagTimeZoneDS, 0, false},
    {"tagTimesSaved", &tagTimesSaved, 0, false},
    {"tagTitle", &tagTitle, 0, false},
    {"tagTrademarks", &tagTrademarks, 0, false},
    {"tagTriggerDeadBand", &tagTriggerDeadBand, 0, false},
    {"tagTriggerHigh", &tagTriggerHigh, 0, false},
    {"tagTriggerHighHigh", &tagTriggerHighHigh, 0, false},
    {"tagTriggerLow", &tagTriggerLow, 0, false},
    {"tagTriggerLowLow", &tagTriggerLowLow, 0, false},
    {"tagTriggerMethodID", &tagTriggerMethodID, 0, false},
    {"tagTriggerRate", &tagTriggerRate, 0, false},
    {"tagTriggerTypeID", &tagTriggerTypeID, 0, false},
    {"tagUseCalibration", &tagUseCalibration, 0, false},
    {"tagUseTransducer", &tagUseTransducer, 0, false},
    {"tagValueTypeID", &tagValueTypeID, 0, false},
    {"tagValueTypeName", &tagValueTypeName, 0, false},
    {"tagVendorID", &tagVendorID, 0, false},
    {"tagVersionDS", &tagVersionDS, 0, false},
    {"tagVersionInfo", &tagVersionInfo, 0, false},
    {"tagXDMonitorSideRatio", &tagXDMonitorSideRatio, 0, false},
    {"tagXDSystemSideRatio", &tagXDSystemSideRatio, 0, false},
    {"tagXDTransformerTypeID", &tagXDTransformerTypeID, 0, false},
    {"ID_QT_CPF", &ID_QT_CPF, 0, false},
    {"ID_QT_HISTOGRAM", &ID_QT_HISTOGRAM, 0, false},
    {"ID_QT_VALUELOG", &ID_QT_VALUELOG, 0, false},
    {"ID_QT_WAVEFORM", &ID_QT_WAVEFORM, 0, false},
    {"ID_QC_DF", &ID_QC_DF, 0, false},
    {"ID_QC_FLKR_PLT", &ID_QC_FLKR_PLT, 0, false},
    {"ID_QC_FLKR_PST", &ID_QC_FLKR_PST, 0, false},
    {"ID_QC_FREQUENCY", &ID_QC_FREQUENCY, 0, false},
    {"ID_QC_HRMS", &ID_QC_HRMS, 0, false},
    {"ID_QC_IHRMS", &ID_QC_IHRMS, 0, false},
    {"ID_QC_INSTANTANEOUS", &ID_QC_INSTANTANEOUS, 0, false},
    {"ID_QC_NONE", &ID_QC_NONE, 0, false},
    {"ID_QC_P", &ID_QC_P, 0, false},
    {"ID_QC_PF", &ID_QC_PF, 0, false},
    {"ID_QC_P_INTG", &ID_QC_P_INTG, 0, false},
    {"ID_QC_Q", &ID_QC_Q, 0, false},
    {"ID_QC_Q_INTG", &ID_QC_Q_INTG, 0, false},
    {"ID_QC_RMS", &ID_QC_RMS, 0, false},
    {"ID_QC_S", &ID_QC_S, 0, false},
    {"ID_QC_S0S1", &ID_QC_S0S1, 0, false},
    {"ID_QC_S2S1", &ID_QC_S2S1, 0, false},
    {"ID_QC_SNEG", &ID_QC_SNEG, 0, false},
    {"ID_QC_SPECTRA", &ID_QC_SPECTRA, 0, false},
    {"ID_QC_SPOS", &ID_QC_SPOS, 0, false},
    {"ID_QC_SZERO", &ID_QC_SZERO, 0, false},
    {"ID_QC_TOTAL_THD", &ID_QC_TOTAL_THD, 0, false},
    {"ID_SERIES_VALUE_TYPE_AVG", &ID_SERIES_VALUE_TYPE_AVG, 0, false},
    {"ID_SERIES_VALUE_TYPE_BINHIGH", &ID_SERIES_VALUE_TYPE_BINHIGH, 0, false},
    {"ID_SERIES_VALUE_TYPE_BINLOW", &ID_SERIES_VALUE_TYPE_BINLOW, 0, false},
    {"ID_SERIES_VALUE_TYPE_INST", &ID_SERIES_VALUE_TYPE_INST, 0, false},
    {"ID_SERIES_VALUE_TYPE_MAX", &ID_SERIES_VALUE_TYPE_MAX, 0, false},
    {"ID_SERIES_VALUE_TYPE_MIN", &ID_SERIES_VALUE_TYPE_MIN, 0, false},
    {"ID_SERIES_VALUE_TYPE_PROB", &ID_SERIES_VALUE_TYPE_PROB, 0, false},
    {"ID_SERIES_VALUE_TYPE_STATUS", &ID_SERIES_VALUE_TYPE_STATUS, 0, false},
    {"ID_SERIES_VALUE_TYPE_TIME", &ID_SERIES_VALUE_TYPE_TIME, 0, false},
    {"ID_SERIES_VALUE_TYPE_VAL", &ID_SERIES_VALUE_TYPE_VAL, 0, false},
    {"ID_DS_TYPE_MEASURE", &ID_DS_TYPE_MEASURE, 0, false},
    {"record_signature", &PQDIF_RECORD_SIGNATURE, 0, false},
    {"ID_COMP_ALG_ZLIB", nullptr, ID_COMP_ALG_ZLIB, false},
    {"ID_COMP_STYLE_RECORDLEVEL", nullptr, ID_COMP_STYLE_RECORDLEVEL, false},
    {"ID_GREEK_DONTCARE", nullptr, ID_GREEK_DONTCARE, false},
    {"ID_GREEK_GIGA", nullptr, ID_GREEK_GIGA, false},
    {"ID_GREEK_KILO", nullptr, ID_GREEK_KILO, false},
    {"ID_GREEK_MEGA", nullptr, ID_GREEK_MEGA, false},
    {"ID_GREEK_MICRO", nullptr, ID_GREEK_MICRO, false},
    {"ID_GREEK_MILLI", nullptr, ID_GREEK_MILLI, false},
    {"ID_GREEK_NANO", nullptr, ID_GREEK_NANO, false},
    {"ID_GREEK_NONE", nullptr, ID_GREEK_NONE, false},
    {"ID_GREEK_PICO", nullptr, ID_GREEK_PICO, false},
    {"ID_GREEK_TERA", nullptr, ID_GREEK_TERA, false},
    {"ID_PHASE_AB", nullptr, ID_PHASE_AB, false},
    {"ID_PHASE_AN", nullptr, ID_PHASE_AN, false},
    {"ID_PHASE_BC", nullptr, ID_PHASE_BC, false},
    {"ID_PHASE_BN", nullptr, ID_PHASE_BN, false},
    {"ID_PHASE_CA", nullptr, ID_PHASE_CA, false},
    {"ID_PHASE_CN", nullptr, ID_PHASE_CN, false},
    {"ID_PHASE_NG", nullptr, ID_PHASE_NG, false},
    {"ID_PHASE_NONE", nullptr, ID_PHASE_NONE, false},
    {"ID_PHASE_TOTAL", nullptr, ID_PHASE_TOTAL, false},
    {"ID_QM_CURRENT", nullptr, ID_QM_CURRENT, false},
    {"ID_QM_ENERGY", nullptr, ID_QM_ENERGY, false},
    {"ID_QM_NONE", nullptr, ID_QM_NONE, false},
    {"ID_QM_POWER", nullptr, ID_QM_POWER, false},
    {"ID_QM_VOLTAGE", nullptr, ID_QM_VOLTAGE, false},
    {"ID_QU_AMPS", nullptr, ID_QU_AMPS, false},
    {"ID_QU_CELCIUS", nullptr, ID_QU_CELCIUS, false},
    {"ID_QU_DB", nullptr, ID_QU_DB, false},
    {"ID_QU_DEGREES", nullptr, ID_QU_DEGREES, false},
    {"ID_QU_HERTZ", nullptr, ID_QU_HERTZ, false},
    {"ID_QU_JOULES", nullptr, ID_QU_JOULES, false},
    {"ID_QU_METERS", nullptr, ID_QU_METERS, false},
    {"ID_QU_NEWTONS", nullptr, ID_QU_NEWTONS, false},
    {"ID_QU_NONE", nullptr, ID_QU_NONE, false},
    {"ID_QU_OHMS", nullptr, ID_QU_OHMS, false},
    {"ID_QU_PASCALS", nullptr, ID_QU_PASCALS, false},
    {"ID_QU_PERCENT", nullptr, ID_QU_PERCENT, false},
    {"ID_QU_PERUNIT", nullptr, ID_QU_PERUNIT, false},
    {"ID_QU_SECONDS", nullptr, ID_QU_SECONDS, false},
    {"ID_QU_VA", nullptr, ID_QU_VA, false},
    {"ID_QU_VAHOURS", nullptr, ID_QU_VAHOURS, false},
    {"ID_QU_VARHOURS", nullptr, ID_QU_VARHOURS, false},
    {"ID_QU_VARS", nullptr, ID_QU_VARS, false},
    {"ID_QU_VOLTS", nullptr, ID_QU_VOLTS, false},
    {"ID_QU_WATTHOURS", nullptr, ID_QU_WATTHOURS, false},
    {"ID_QU_WATTS", nullptr, ID_QU_WATTS, false},
    {"ID_SERIES_METHOD_VALUES", nullptr, ID_SERIES_METHOD_VALUES, false},
    {"ID_TRIGGER_METH_CHANNEL", nullptr, ID_TRIGGER_METH_CHANNEL, false},
    {"ID_TRIGGER_METH_NONE", nullptr, ID_TRIGGER_METH_NONE, false},
    {"ID_TRIGGER_METH_PERIODIC", nullptr, ID_TRIGGER_METH_PERIODIC, false},
    {"ID_TRIG_NONE", nullptr, ID_TRIG_NONE, false},
    {"ID_DISTURBANCE_MAKER_DEFAULT", &ID_DISTURBANCE_MAKER_DEFAULT, 0, true},
    {"ID_DISTURBANCE_MAKER_IEC_REPORT", &ID_DISTURBANCE_MAKER_IEC_REPORT, 0, true},
    {"ID_DISTURBANCE_MAKER_RECORDING", &ID_DISTURBANCE_MAKER_RECORDING, 0, true},
    {"ID_QC_MAKER_1", &ID_QC_MAKER_1, 0, true},
    {"ID_QC_MAKER_2", &ID_QC_MAKER_2, 0, true},
    {"ID_QC_MAKER_3", &ID_QC_MAKER_3, 0, true},
    {"ID_QC_MAKER_4", &ID_QC_MAKER_4, 0, true},
    {"ID_QC_MAKER_5", &ID_QC_MAKER_5, 0, true},
    {"ID_QC_MAKER_6", &ID_QC_MAKER_6, 0, true},
    {"ID_QC_MAKER_7", &ID_QC_MAKER_7, 0, true},
    {"ID_QC_MAKER_8", &ID_QC_MAKER_8, 0, true},
    {"ID_QC_MAKER_9", &ID_QC_MAKER_9, 0, true},
    {"ID_QC_MAKER_10", &ID_QC_MAKER_10, 0, true},
    {"ID_QT_MAKER_EVENT", &ID_QT_MAKER_EVENT, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_1", &ID_SERIES_VALUE_TYPE_MAKER_1, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_2", &ID_SERIES_VALUE_TYPE_MAKER_2, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_3", &ID_SERIES_VALUE_TYPE_MAKER_3, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_4", &ID_SERIES_VALUE_TYPE_MAKER_4, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_5", &ID_SERIES_VALUE_TYPE_MAKER_5, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_6", &ID_SERIES_VALUE_TYPE_MAKER_6, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_7", &ID_SERIES_VALUE_TYPE_MAKER_7, 0, true},
    {"ID_SERIES_VALUE_TYPE_MAKER_8", &ID_SERIES_VALUE_TYPE_MAKER_8, 0, true},
    {"ID_CATEGORY_CLOCK_RESYNC", &ID_CATEGORY_CLOCK_RESYNC, 0, true},
    {"ID_CATEGORY_DEVICE", &ID_CATEGORY_DEVICE, 0, true},
    {"ID_CATEGORY_DSI_100", &ID_CATEGORY_DSI_100, 0, true},
    {"ID_CATEGORY_DSI_102", &ID_CATEGORY_DSI_102, 0, true},
    {"ID_CATEGORY_DSI_104", &ID_CATEGORY_DSI_104, 0, true},
    {"ID_CATEGORY_REBOOT", &ID_CATEGORY_REBOOT, 0, true},
    {"ID_CATEGORY_RVC", &ID_CATEGORY_RVC, 0, true},
    {"ID_CATEGORY_STD", &ID_CATEGORY_STD, 0, true},
    {"ID_CATEGORY_WREN_DSI_1", &ID_CATEGORY_WREN_DSI_1, 0, true},
    {"ID_CATEGORY_WREN_DSI_2", &ID_CATEGORY_WREN_DSI_2, 0, true},
    {"ID_CATEGORY_WREN_DSI_3", &ID_CATEGORY_WREN_DSI_3, 0, true},
    {"ID_CATEGORY_WREN_CLOCK", &ID_CATEGORY_WREN_CLOCK, 0, true},
    {"ID_CATEGORY_WREN_POWERDOWN", &ID_CATEGORY_WREN_POWERDOWN, 0, true},
    {"ID_CATEGORY_WREN_IDLE", &ID_CATEGORY_WREN_IDLE, 0, true},
    {"ID_CATEGORY_WREN_CHANNEL", &ID_CATEGORY_WREN_CHANNEL, 0, true},
    {"ID_CATEGORY_WREN_TRIGGER", &ID_CATEGORY_WREN_TRIGGER, 0, true},
    {"ID_CATEGORY_WREN_TRIGGER_OTHER", &ID_CATEGORY_WREN_TRIGGER_OTHER, 0, true},
    {"maker_vendor_guid", &HarlVontar::VendorGuid, 0, true},
    {"maker_equipment_guid_Wren", &HarlVontar::WrenEquipmentGuid, 0, true},
    {"maker_equipment_guid_Kite", &HarlVontar::KiteEquipmentGuid, 0, true},
};

// The name of a GUID identifier of the table (standard ones only unless
// withMaker); nullptr for an unknown GUID.
inline const char* PqdifIdentifierName(const GUID& id, bool withMaker = true)
{
    // This is a plain linear search by reference, without copying, allocating or locking, and
    // concurrent calls do not disturb each other. A GUID that is not found costs a pass over the
    // whole table, which matters only to a caller that looks up names in a tight loop.
    for (const PqdifIdentifier_t& entry : PqdifIdentifierTable) {
        // The null test must stay first: && stops there for numeric rows, and without it memcmp
        // would read through a null pointer. The comparison covers the 16 bytes of the value, not
        // the address, so a GUID read from a file into a local variable matches too. For example,
        // ID_QT_MAKER_EVENT gives "ID_QT_MAKER_EVENT" by default, but with withMaker false its row
        // is skipped, while ID_QT_WAVEFORM is found either way.
        if (entry.Guid != nullptr && (withMaker || !entry.Maker) &&
            std::memcmp(entry.Guid, &id, sizeof id) == 0)
            return entry.Name;
    }
    // Two cases end here and look the same to the caller: a GUID in no row, and one of the maker's
    // GUIDs when withMaker is false. Test the result before printing it or building a std::string
    // from it, since neither accepts a null pointer.
    return nullptr;
}
