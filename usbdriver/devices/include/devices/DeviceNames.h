// The names of the known devices, each a handle on its row of the device table. DeviceKeys holds the
// device keys, DeviceLabels the device labels (among them the TOLVA model names, used under both),
// ListOnlyDevices our own names of devices that only fill a family list. A name that is on no row, or
// on more than one row of its kind, does not compile; each kAll lists the names of its set.
#pragma once

#include "devices/DeviceTable.h"
#include "devices/KnownDevice.h"

namespace DeviceKeys {
// deviceWithKey runs entirely at compile time: uniqueRow walks kDeviceTable, compares the key of
// each row and returns the index of the single match. The handle is therefore nothing but a row
// number: V01 stands on the first row and holds index 0. Moving or inserting rows changes the
// numbers, and the next build recomputes them, so a raw index must not be kept as a lasting id of
// a device.
inline constexpr KnownDevice V01 = deviceWithKey("V01");
inline constexpr KnownDevice V02 = deviceWithKey("V02");
inline constexpr KnownDevice V03 = deviceWithKey("V03");
// The row of V04 carries two labels, so DeviceLabels::B13 and DeviceLabels::MiraboM52 are handles
// on this same device.
inline constexpr KnownDevice V04 = deviceWithKey("V04");
inline constexpr KnownDevice V05 = deviceWithKey("V05");
inline constexpr KnownDevice V06 = deviceWithKey("V06");
inline constexpr KnownDevice V07 = deviceWithKey("V07");
inline constexpr KnownDevice V08 = deviceWithKey("V08");
inline constexpr KnownDevice V09 = deviceWithKey("V09");
inline constexpr KnownDevice V10 = deviceWithKey("V10");
inline constexpr KnownDevice V11 = deviceWithKey("V11");
inline constexpr KnownDevice V12 = deviceWithKey("V12");
inline constexpr KnownDevice V13 = deviceWithKey("V13");
// Shares its row with the label X10, not with the key X10 further down. The handle holds no
// release number, so by itself it matches the product at every release.
inline constexpr KnownDevice V14 = deviceWithKey("V14");
inline constexpr KnownDevice V15 = deviceWithKey("V15");
inline constexpr KnownDevice V16 = deviceWithKey("V16");
inline constexpr KnownDevice V17 = deviceWithKey("V17");
// The row has an empty label field, so DeviceLabels has no name for this device and the family
// lists name it by its key.
inline constexpr KnownDevice V18 = deviceWithKey("V18");
inline constexpr KnownDevice V19 = deviceWithKey("V19");
// Same row as the label D16, which is the name kZelm20 uses for it; that is why V20 itself is not
// seen between V18 and V21 there.
inline constexpr KnownDevice V20 = deviceWithKey("V20");
inline constexpr KnownDevice V21 = deviceWithKey("V21");
inline constexpr KnownDevice V22 = deviceWithKey("V22");
inline constexpr KnownDevice V23 = deviceWithKey("V23");
inline constexpr KnownDevice V24 = deviceWithKey("V24");
inline constexpr KnownDevice V25 = deviceWithKey("V25");
inline constexpr KnownDevice V26 = deviceWithKey("V26");
inline constexpr KnownDevice V27 = deviceWithKey("V27");
inline constexpr KnownDevice V28 = deviceWithKey("V28");
inline constexpr KnownDevice V29 = deviceWithKey("V29");
inline constexpr KnownDevice V30 = deviceWithKey("V30");
// The number in a key is not a row number: the keys jump from V30 to V71, yet the two rows are
// neighbours with the indexes 29 and 30.
inline constexpr KnownDevice V71 = deviceWithKey("V71");
// Product ids repeat between vendors: T01 and V01 both have 0x1001, and only the vendor id tells
// them apart. The row also carries the label TQ4710, so T01 in kFixedStreamingInterfaces and
// TQ4710 in kInterruptStreaming are one device in two lists.
inline constexpr KnownDevice T01 = deviceWithKey("T01");
inline constexpr KnownDevice T02 = deviceWithKey("T02");
inline constexpr KnownDevice T03 = deviceWithKey("T03");
inline constexpr KnownDevice T04 = deviceWithKey("T04");
inline constexpr KnownDevice T05 = deviceWithKey("T05");
inline constexpr KnownDevice T06 = deviceWithKey("T06");
inline constexpr KnownDevice T07 = deviceWithKey("T07");
inline constexpr KnownDevice T08 = deviceWithKey("T08");
inline constexpr KnownDevice T09 = deviceWithKey("T09");
inline constexpr KnownDevice T10 = deviceWithKey("T10");
inline constexpr KnownDevice P01 = deviceWithKey("P01");
inline constexpr KnownDevice P02 = deviceWithKey("P02");
inline constexpr KnownDevice P03 = deviceWithKey("P03");
inline constexpr KnownDevice P04 = deviceWithKey("P04");
inline constexpr KnownDevice P05 = deviceWithKey("P05");
inline constexpr KnownDevice P06 = deviceWithKey("P06");
inline constexpr KnownDevice P07 = deviceWithKey("P07");
// The lists write this device as Qpath6, its label, in the place between P07 and P09 where the key
// would be expected.
inline constexpr KnownDevice P08 = deviceWithKey("P08");
inline constexpr KnownDevice P09 = deviceWithKey("P09");
inline constexpr KnownDevice P10 = deviceWithKey("P10");
inline constexpr KnownDevice P11 = deviceWithKey("P11");
inline constexpr KnownDevice P12 = deviceWithKey("P12");
inline constexpr KnownDevice P13 = deviceWithKey("P13");
inline constexpr KnownDevice P14 = deviceWithKey("P14");
inline constexpr KnownDevice P15 = deviceWithKey("P15");
inline constexpr KnownDevice P16 = deviceWithKey("P16");
inline constexpr KnownDevice P17 = deviceWithKey("P17");
inline constexpr KnownDevice S01 = deviceWithKey("S01");
inline constexpr KnownDevice S02 = deviceWithKey("S02");
inline constexpr KnownDevice S03 = deviceWithKey("S03");
inline constexpr KnownDevice S04 = deviceWithKey("S04");
inline constexpr KnownDevice S05 = deviceWithKey("S05");
inline constexpr KnownDevice S06 = deviceWithKey("S06");
inline constexpr KnownDevice S07 = deviceWithKey("S07");
inline constexpr KnownDevice S51 = deviceWithKey("S51");
inline constexpr KnownDevice W01 = deviceWithKey("W01");
// The label W1 belongs to this row and not to that of W01.
inline constexpr KnownDevice W02 = deviceWithKey("W02");
// The zero in the keys X01 to X09 matters: the labels X1 to X9 are other names for other rows. The
// key X01 is the device labelled B20, while the label X1 is on the row of X15. Dropping or adding
// the zero still compiles where both namespaces are in use, and silently selects another device.
inline constexpr KnownDevice X01 = deviceWithKey("X01");
inline constexpr KnownDevice X02 = deviceWithKey("X02");
inline constexpr KnownDevice X03 = deviceWithKey("X03");
inline constexpr KnownDevice X04 = deviceWithKey("X04");
// One row with the labels B1 and X2. X03, X04 and X05 share a vendor, so only their product ids
// 0x1001 to 0x1003 separate them.
inline constexpr KnownDevice X05 = deviceWithKey("X05");
inline constexpr KnownDevice X06 = deviceWithKey("X06");
inline constexpr KnownDevice X07 = deviceWithKey("X07");
inline constexpr KnownDevice X08 = deviceWithKey("X08");
// Labelled X4. The label X9 is the device with the key V15.
inline constexpr KnownDevice X09 = deviceWithKey("X09");
// The row labelled X3c. Inside this namespace a plain X10 means this key, but code that imports
// both DeviceKeys and DeviceLabels has to qualify it, since the unqualified name would be
// ambiguous.
inline constexpr KnownDevice X10 = deviceWithKey("X10");
inline constexpr KnownDevice X11 = deviceWithKey("X11");
inline constexpr KnownDevice X12 = deviceWithKey("X12");
// The row carries three labels, D2, Kovo and M15, so four names in this header lead to one index.
inline constexpr KnownDevice X13 = deviceWithKey("X13");
inline constexpr KnownDevice X14 = deviceWithKey("X14");
inline constexpr KnownDevice X15 = deviceWithKey("X15");
inline constexpr KnownDevice X16 = deviceWithKey("X16");
inline constexpr KnownDevice X17 = deviceWithKey("X17");
inline constexpr KnownDevice X18 = deviceWithKey("X18");
inline constexpr KnownDevice X19 = deviceWithKey("X19");
inline constexpr KnownDevice X20 = deviceWithKey("X20");
inline constexpr KnownDevice X21 = deviceWithKey("X21");
inline constexpr KnownDevice X22 = deviceWithKey("X22");
inline constexpr KnownDevice X23 = deviceWithKey("X23");
inline constexpr KnownDevice X24 = deviceWithKey("X24");
inline constexpr KnownDevice X25 = deviceWithKey("X25");
inline constexpr KnownDevice X26 = deviceWithKey("X26");
inline constexpr KnownDevice X27 = deviceWithKey("X27");
inline constexpr KnownDevice X28 = deviceWithKey("X28");
inline constexpr KnownDevice X29 = deviceWithKey("X29");
inline constexpr KnownDevice X30 = deviceWithKey("X30");
inline constexpr KnownDevice X31 = deviceWithKey("X31");
inline constexpr KnownDevice X32 = deviceWithKey("X32");
inline constexpr KnownDevice X33 = deviceWithKey("X33");
inline constexpr KnownDevice X34 = deviceWithKey("X34");
inline constexpr KnownDevice X35 = deviceWithKey("X35");
inline constexpr KnownDevice X36 = deviceWithKey("X36");
inline constexpr KnownDevice X37 = deviceWithKey("X37");
inline constexpr KnownDevice X38 = deviceWithKey("X38");
inline constexpr KnownDevice X39 = deviceWithKey("X39");
inline constexpr KnownDevice X40 = deviceWithKey("X40");
// Has no label, so kTrellisBase and kHasZvInterface list it by key among members written as
// labels. Its vendor is also that of X07 and X09.
inline constexpr KnownDevice X41 = deviceWithKey("X41");
inline constexpr KnownDevice X42 = deviceWithKey("X42");
inline constexpr KnownDevice X43 = deviceWithKey("X43");
inline constexpr KnownDevice X44 = deviceWithKey("X44");
inline constexpr KnownDevice X51 = deviceWithKey("X51");
inline constexpr KnownDevice X52 = deviceWithKey("X52");
inline constexpr KnownDevice X53 = deviceWithKey("X53");
// The row is built by allProductsOf, so matches() compares only the vendor id and accepts whatever
// product is given. identityOf still needs one concrete id and returns 0x1001. A further row with
// this vendor would overlap with this one.
inline constexpr KnownDevice X54 = deviceWithKey("X54");
inline constexpr KnownDevice X55 = deviceWithKey("X55");
inline constexpr KnownDevice X56 = deviceWithKey("X56");
inline constexpr KnownDevice X57 = deviceWithKey("X57");
inline constexpr KnownDevice X58 = deviceWithKey("X58");
inline constexpr KnownDevice X59 = deviceWithKey("X59");
inline constexpr KnownDevice X60 = deviceWithKey("X60");
inline constexpr KnownDevice X61 = deviceWithKey("X61");
inline constexpr KnownDevice X62 = deviceWithKey("X62");
inline constexpr KnownDevice X63 = deviceWithKey("X63");
inline constexpr KnownDevice X64 = deviceWithKey("X64");
inline constexpr KnownDevice X65 = deviceWithKey("X65");
inline constexpr KnownDevice X66 = deviceWithKey("X66");
inline constexpr KnownDevice X67 = deviceWithKey("X67");
inline constexpr KnownDevice X68 = deviceWithKey("X68");
inline constexpr KnownDevice X69 = deviceWithKey("X69");
inline constexpr KnownDevice X70 = deviceWithKey("X70");
inline constexpr KnownDevice X71 = deviceWithKey("X71");
inline constexpr KnownDevice X72 = deviceWithKey("X72");
inline constexpr KnownDevice X73 = deviceWithKey("X73");
inline constexpr KnownDevice X74 = deviceWithKey("X74");

// Holds the 136 keys in table order. Devices that have only labels or a list-only name are absent,
// so this is not the whole table. The array is kept by hand: a key declared above but left out
// here still compiles in this header, so add both together. X10 here is the key, because the
// enclosing namespace is searched first.
inline constexpr KnownDevice kAll[] = {
    V01, V02, V03, V04, V05, V06, V07, V08, V09, V10, V11, V12, V13, V14, V15, V16, V17, V18, V19, V20, V21, V22, V23,
    V24, V25, V26, V27, V28, V29, V30, V71, T01, T02, T03, T04, T05, T06, T07, T08, T09, T10, P01, P02, P03, P04, P05,
    P06, P07, P08, P09, P10, P11, P12, P13, P14, P15, P16, P17, S01, S02, S03, S04, S05, S06, S07, S51, W01, W02, X01,
    X02, X03, X04, X05, X06, X07, X08, X09, X10, X11, X12, X13, X14, X15, X16, X17, X18, X19, X20, X21, X22, X23, X24,
    X25, X26, X27, X28, X29, X30, X31, X32, X33, X34, X35, X36, X37, X38, X39, X40, X41, X42, X43, X44, X51, X52, X53,
    X54, X55, X56, X57, X58, X59, X60, X61, X62, X63, X64, X65, X66, X67, X68, X69, X70, X71, X72, X73, X74};
}  // namespace DeviceKeys

namespace DeviceLabels {
// deviceWithLabel searches the label field of each row, which can hold several words. hasWord
// compares whole words, so "B2" does not match the rows labelled B20 to B25. The names follow the
// order of the table rows, not of the label numbers, which is why B2 comes first and B1 much
// later.
inline constexpr KnownDevice B2 = deviceWithLabel("B2");
inline constexpr KnownDevice B4 = deviceWithLabel("B4");
inline constexpr KnownDevice B6 = deviceWithLabel("B6");
inline constexpr KnownDevice B13 = deviceWithLabel("B13");
// Second word of the field "B13 MiraboM52": hasWord compares B13, cuts the text after the blank
// and then finds this name. The result equals B13.
inline constexpr KnownDevice MiraboM52 = deviceWithLabel("MiraboM52");
inline constexpr KnownDevice B3 = deviceWithLabel("B3");
inline constexpr KnownDevice B16 = deviceWithLabel("B16");
inline constexpr KnownDevice B17 = deviceWithLabel("B17");
inline constexpr KnownDevice B18 = deviceWithLabel("B18");
inline constexpr KnownDevice B19 = deviceWithLabel("B19");
inline constexpr KnownDevice B22 = deviceWithLabel("B22");
inline constexpr KnownDevice B23 = deviceWithLabel("B23");
inline constexpr KnownDevice B5 = deviceWithLabel("B5");
// A member of both kZelm192 and kBulkPlatform. kTrellisBase joins those two lists and leaves it
// out of the Zelm part so that it stands there once.
inline constexpr KnownDevice B15 = deviceWithLabel("B15");
// The row of V14, product 0x100E. As a bare handle it covers both releases of the product, so a
// family that means only one must add the release in its ListMember. With kGatedRelease, an
// identity of release 0x0200 is in kZelm192, while the default 0x0100 of identityOf is not.
inline constexpr KnownDevice X10 = deviceWithLabel("X10");
inline constexpr KnownDevice X9 = deviceWithLabel("X9");
inline constexpr KnownDevice D13 = deviceWithLabel("D13");
inline constexpr KnownDevice D14 = deviceWithLabel("D14");
// Belongs to kZelm20, although its neighbours D10 to D15 and D17 are in kZelm192; the numbering of
// the labels does not give the family.
inline constexpr KnownDevice D16 = deviceWithLabel("D16");
inline constexpr KnownDevice D11 = deviceWithLabel("D11");
inline constexpr KnownDevice D12 = deviceWithLabel("D12");
inline constexpr KnownDevice D10 = deviceWithLabel("D10");
inline constexpr KnownDevice Ambrel = deviceWithLabel("Ambrel");
inline constexpr KnownDevice D17 = deviceWithLabel("D17");
// The first row without a key: DeviceKeys has no name for it, and a loop over DeviceKeys::kAll
// does not reach it.
inline constexpr KnownDevice D15 = deviceWithLabel("D15");
inline constexpr KnownDevice M2 = deviceWithLabel("M2");
inline constexpr KnownDevice M3a = deviceWithLabel("M3a");
inline constexpr KnownDevice M3b = deviceWithLabel("M3b");
inline constexpr KnownDevice M3c = deviceWithLabel("M3c");
inline constexpr KnownDevice M3d = deviceWithLabel("M3d");
inline constexpr KnownDevice M4 = deviceWithLabel("M4");
inline constexpr KnownDevice TQ4710 = deviceWithLabel("TQ4710");
inline constexpr KnownDevice TQ4720 = deviceWithLabel("TQ4720");
inline constexpr KnownDevice ModelE = deviceWithLabel("ModelE");
inline constexpr KnownDevice TQ460 = deviceWithLabel("TQ460");
inline constexpr KnownDevice TQ4730 = deviceWithLabel("TQ4730");
inline constexpr KnownDevice ModelC = deviceWithLabel("ModelC");
inline constexpr KnownDevice ModelA = deviceWithLabel("ModelA");
inline constexpr KnownDevice ModelD = deviceWithLabel("ModelD");
inline constexpr KnownDevice ModelB = deviceWithLabel("ModelB");
inline constexpr KnownDevice TQ455 = deviceWithLabel("TQ455");
// TQ472, TQ481, TQ4900 and TQ4950 have no key, unlike the other TOLVA rows, so the keys T01 to T10
// do not cover the whole vendor.
inline constexpr KnownDevice TQ472 = deviceWithLabel("TQ472");
inline constexpr KnownDevice TQ481 = deviceWithLabel("TQ481");
inline constexpr KnownDevice TQ4900 = deviceWithLabel("TQ4900");
inline constexpr KnownDevice TQ4950 = deviceWithLabel("TQ4950");
inline constexpr KnownDevice B14 = deviceWithLabel("B14");
inline constexpr KnownDevice Qpath6 = deviceWithLabel("Qpath6");
inline constexpr KnownDevice B7 = deviceWithLabel("B7");
inline constexpr KnownDevice B8 = deviceWithLabel("B8");
inline constexpr KnownDevice B9 = deviceWithLabel("B9");
inline constexpr KnownDevice B10 = deviceWithLabel("B10");
inline constexpr KnownDevice B11 = deviceWithLabel("B11");
inline constexpr KnownDevice B12 = deviceWithLabel("B12");
inline constexpr KnownDevice Tramb60 = deviceWithLabel("Tramb60");
// Same row as Tramb60, and so the key S51. The M3 labels are spread over two vendors: M3a to M3d
// are Varnel rows, M3e to M3i Solberg rows.
inline constexpr KnownDevice M3e = deviceWithLabel("M3e");
inline constexpr KnownDevice M1a = deviceWithLabel("M1a");
inline constexpr KnownDevice M1b = deviceWithLabel("M1b");
inline constexpr KnownDevice M3f = deviceWithLabel("M3f");
inline constexpr KnownDevice M3g = deviceWithLabel("M3g");
inline constexpr KnownDevice M3h = deviceWithLabel("M3h");
inline constexpr KnownDevice M3i = deviceWithLabel("M3i");
// The row of W02. W01 has no label.
inline constexpr KnownDevice W1 = deviceWithLabel("W1");
inline constexpr KnownDevice B20 = deviceWithLabel("B20");
inline constexpr KnownDevice B21 = deviceWithLabel("B21");
inline constexpr KnownDevice B24 = deviceWithLabel("B24");
inline constexpr KnownDevice B25 = deviceWithLabel("B25");
// Shares the row of X05 with the label X2. That row lies after those of B2 to B25, so
// kBulkPlatform, which runs by label number, is not sorted by index.
inline constexpr KnownDevice B1 = deviceWithLabel("B1");
inline constexpr KnownDevice X2 = deviceWithLabel("X2");
// The row of the key X06. The labels X4 to X7 do not line up with the keys: X4 is X09, X5 is X07,
// X6 is X08.
inline constexpr KnownDevice X7 = deviceWithLabel("X7");
inline constexpr KnownDevice X5 = deviceWithLabel("X5");
inline constexpr KnownDevice X6 = deviceWithLabel("X6");
inline constexpr KnownDevice X4 = deviceWithLabel("X4");
inline constexpr KnownDevice X3c = deviceWithLabel("X3c");
inline constexpr KnownDevice X3a = deviceWithLabel("X3a");
inline constexpr KnownDevice X3b = deviceWithLabel("X3b");
inline constexpr KnownDevice D2 = deviceWithLabel("D2");
// The middle word of "D2 Kovo M15"; D2, Kovo and M15 are equal handles.
inline constexpr KnownDevice Kovo = deviceWithLabel("Kovo");
inline constexpr KnownDevice M15 = deviceWithLabel("M15");
inline constexpr KnownDevice D3 = deviceWithLabel("D3");
// The row of the key X15, which M18 names as well.
inline constexpr KnownDevice X1 = deviceWithLabel("X1");
inline constexpr KnownDevice M18 = deviceWithLabel("M18");
inline constexpr KnownDevice D6 = deviceWithLabel("D6");
inline constexpr KnownDevice D7 = deviceWithLabel("D7");
inline constexpr KnownDevice D1 = deviceWithLabel("D1");
inline constexpr KnownDevice U1 = deviceWithLabel("U1");
inline constexpr KnownDevice U2 = deviceWithLabel("U2");
inline constexpr KnownDevice U3 = deviceWithLabel("U3");
inline constexpr KnownDevice U4 = deviceWithLabel("U4");
inline constexpr KnownDevice U5 = deviceWithLabel("U5");
inline constexpr KnownDevice U6 = deviceWithLabel("U6");
inline constexpr KnownDevice U7 = deviceWithLabel("U7");
inline constexpr KnownDevice U8 = deviceWithLabel("U8");
inline constexpr KnownDevice U9 = deviceWithLabel("U9");
inline constexpr KnownDevice U10 = deviceWithLabel("U10");
inline constexpr KnownDevice U11 = deviceWithLabel("U11");
inline constexpr KnownDevice U12 = deviceWithLabel("U12");
// Comes after U12 because its row, X34, follows that of X33.
inline constexpr KnownDevice U0 = deviceWithLabel("U0");
// T1 to T3 are the rows X35 to X37 and have nothing in common with the TOLVA keys T01 to T03.
inline constexpr KnownDevice T1 = deviceWithLabel("T1");
inline constexpr KnownDevice T2 = deviceWithLabel("T2");
inline constexpr KnownDevice T3 = deviceWithLabel("T3");
inline constexpr KnownDevice D8 = deviceWithLabel("D8");
inline constexpr KnownDevice D9 = deviceWithLabel("D9");
inline constexpr KnownDevice D19 = deviceWithLabel("D19");
// Has no key. The key X08 is a different device, the one labelled X6.
inline constexpr KnownDevice X8 = deviceWithLabel("X8");
inline constexpr KnownDevice M5 = deviceWithLabel("M5");
inline constexpr KnownDevice M6 = deviceWithLabel("M6");
inline constexpr KnownDevice M7 = deviceWithLabel("M7");
inline constexpr KnownDevice M9 = deviceWithLabel("M9");
// A shared number with a letter suffix does not mean a shared vendor: M10a and M10b have different
// vendors, and so do M14a, M14b and M14c.
inline constexpr KnownDevice M10a = deviceWithLabel("M10a");
inline constexpr KnownDevice M13 = deviceWithLabel("M13");
inline constexpr KnownDevice M14c = deviceWithLabel("M14c");
inline constexpr KnownDevice M20 = deviceWithLabel("M20");
inline constexpr KnownDevice M21 = deviceWithLabel("M21");
inline constexpr KnownDevice M25 = deviceWithLabel("M25");
inline constexpr KnownDevice Lorrel = deviceWithLabel("Lorrel");
inline constexpr KnownDevice Merrow = deviceWithLabel("Merrow");
inline constexpr KnownDevice M8 = deviceWithLabel("M8");
// Same row as M8, which has two labels and no key.
inline constexpr KnownDevice SableNook = deviceWithLabel("SableNook");
inline constexpr KnownDevice M10b = deviceWithLabel("M10b");
inline constexpr KnownDevice M11 = deviceWithLabel("M11");
inline constexpr KnownDevice M22 = deviceWithLabel("M22");
inline constexpr KnownDevice M23 = deviceWithLabel("M23");
inline constexpr KnownDevice M24 = deviceWithLabel("M24");
inline constexpr KnownDevice M12 = deviceWithLabel("M12");
inline constexpr KnownDevice Stavorn = deviceWithLabel("Stavorn");
inline constexpr KnownDevice M14a = deviceWithLabel("M14a");
inline constexpr KnownDevice Lirra = deviceWithLabel("Lirra");
inline constexpr KnownDevice Brelund = deviceWithLabel("Brelund");
inline constexpr KnownDevice M14b = deviceWithLabel("M14b");
inline constexpr KnownDevice Pexor = deviceWithLabel("Pexor");
inline constexpr KnownDevice M26 = deviceWithLabel("M26");
inline constexpr KnownDevice M16 = deviceWithLabel("M16");
inline constexpr KnownDevice M17 = deviceWithLabel("M17");
inline constexpr KnownDevice M19 = deviceWithLabel("M19");
inline constexpr KnownDevice M27 = deviceWithLabel("M27");
inline constexpr KnownDevice M28 = deviceWithLabel("M28");

// Holds 136 labels but fewer devices. Nine rows carry more than one label, one of them three, so
// ten entries repeat an index already present and the array names 126 rows. Code that needs each
// device once must drop the repeats. Like the array of the keys it is kept by hand and has to grow
// with the names above.
inline constexpr KnownDevice kAll[] = {
    B2,        B4,      B6,    B13,   MiraboM52, B3,     B16,    B17,     B18,   B19,    B22,     B23,    B5,
    B15,       X10,     X9,    D13,   D14,       D16,    D11,    D12,     D10,   Ambrel, D17,     D15,    M2,
    M3a,       M3b,     M3c,   M3d,   M4,        TQ4710, TQ4720, ModelE,  TQ460, TQ4730, ModelC,  ModelA, ModelD,
    ModelB,    TQ455,   TQ472, TQ481, TQ4900,    TQ4950, B14,    Qpath6,  B7,    B8,     B9,      B10,    B11,
    B12,       Tramb60, M3e,   M1a,   M1b,       M3f,    M3g,    M3h,     M3i,   W1,     B20,     B21,    B24,
    B25,       B1,      X2,    X7,    X5,        X6,     X4,     X3c,     X3a,   X3b,    D2,      Kovo,   M15,
    D3,        X1,      M18,   D6,    D7,        D1,     U1,     U2,      U3,    U4,     U5,      U6,     U7,
    U8,        U9,      U10,   U11,   U12,       U0,     T1,     T2,      T3,    D8,     D9,      D19,    X8,
    M5,        M6,      M7,    M9,    M10a,      M13,    M14c,   M20,     M21,   M25,    Lorrel,  Merrow, M8,
    SableNook, M10b,    M11,   M22,   M23,       M24,    M12,    Stavorn, M14a,  Lirra,  Brelund, M14b,   Pexor,
    M26,       M16,     M17,   M19,   M27,       M28};
}  // namespace DeviceLabels

namespace ListOnlyDevices {
// listOnlyDevice searches the third name field, which is empty on rows that have a key or a label;
// hasWord returns false for empty text, so those rows are passed over. The five Pikard devices
// here make up kZelm210 together with V23.
inline constexpr KnownDevice Zelm210PikardA = listOnlyDevice("Zelm210PikardA");
inline constexpr KnownDevice Zelm210PikardB = listOnlyDevice("Zelm210PikardB");
inline constexpr KnownDevice Zelm210PikardC = listOnlyDevice("Zelm210PikardC");
inline constexpr KnownDevice Zelm210PikardD = listOnlyDevice("Zelm210PikardD");
inline constexpr KnownDevice Zelm210PikardE = listOnlyDevice("Zelm210PikardE");
// The three generation 1 devices form kSpanholt1, but they are not interchangeable: 1A alone is
// also kWideChannelMapDevice.
inline constexpr KnownDevice VostrelSpanholt1A = listOnlyDevice("VostrelSpanholt1A");
inline constexpr KnownDevice VostrelSpanholt1B = listOnlyDevice("VostrelSpanholt1B");
inline constexpr KnownDevice VostrelSpanholt1C = listOnlyDevice("VostrelSpanholt1C");
// The seven generation 2 devices share their vendor with generation 1, and the product ids run on
// without a gap from 0x1003 to 0x1004. A range or vendor test would mix the generations, so
// kSpanholt2 names each product.
inline constexpr KnownDevice VostrelSpanholt2A = listOnlyDevice("VostrelSpanholt2A");
inline constexpr KnownDevice VostrelSpanholt2B = listOnlyDevice("VostrelSpanholt2B");
inline constexpr KnownDevice VostrelSpanholt2C = listOnlyDevice("VostrelSpanholt2C");
inline constexpr KnownDevice VostrelSpanholt2D = listOnlyDevice("VostrelSpanholt2D");
inline constexpr KnownDevice VostrelSpanholt2E = listOnlyDevice("VostrelSpanholt2E");
inline constexpr KnownDevice VostrelSpanholt2F = listOnlyDevice("VostrelSpanholt2F");
inline constexpr KnownDevice VostrelSpanholt2G = listOnlyDevice("VostrelSpanholt2G");
// A and B share a vendor, while C and D each have one of their own. Among the family lists these
// four appear only in kTrellisBase.
inline constexpr KnownDevice TrellisOtherA = listOnlyDevice("TrellisOtherA");
inline constexpr KnownDevice TrellisOtherB = listOnlyDevice("TrellisOtherB");
inline constexpr KnownDevice TrellisOtherC = listOnlyDevice("TrellisOtherC");
inline constexpr KnownDevice TrellisOtherD = listOnlyDevice("TrellisOtherD");
// The five RegularMidi devices share one vendor and serve a single family list,
// kUsesZvRegularMidi.
inline constexpr KnownDevice RegularMidiA = listOnlyDevice("RegularMidiA");
inline constexpr KnownDevice RegularMidiB = listOnlyDevice("RegularMidiB");
inline constexpr KnownDevice RegularMidiC = listOnlyDevice("RegularMidiC");
inline constexpr KnownDevice RegularMidiD = listOnlyDevice("RegularMidiD");
inline constexpr KnownDevice RegularMidiE = listOnlyDevice("RegularMidiE");

// Holds the 24 list-only names, each on its own row, so unlike the label array it has no repeats.
// None of these devices appears in the other two kAll arrays. Because DeviceLists imports all
// three namespaces, code there has to qualify the name kAll.
inline constexpr KnownDevice kAll[] = {
    Zelm210PikardA,    Zelm210PikardB,    Zelm210PikardC,    Zelm210PikardD,    Zelm210PikardE,    VostrelSpanholt1A,
    VostrelSpanholt1B, VostrelSpanholt1C, VostrelSpanholt2A, VostrelSpanholt2B, VostrelSpanholt2C, VostrelSpanholt2D,
    VostrelSpanholt2E, VostrelSpanholt2F, VostrelSpanholt2G, TrellisOtherA,     TrellisOtherB,     TrellisOtherC,
    TrellisOtherD,     RegularMidiA,      RegularMidiB,      RegularMidiC,      RegularMidiD,      RegularMidiE};
}  // namespace ListOnlyDevices
