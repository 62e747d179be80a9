/*
 * unicodeSimpleTypes.cpp --
 *
 *    The encoding table and the name <-> number lookups behind every
 *    StringEncoding. UnicodeIANALookup resolves a name (exact, then by its
 *    letters and digits, or a "windows-<code page>" name) to a row and
 *    caches the answer per distinct name in an atomic HashTable, so the
 *    linear scans run once per name and lookups may run on any thread.
 */
#include <atomic>

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "hashTable.h"
#include "log.h"
#include "unicode.h"
#include "unicodeInt.h"
#include "util.h"
#include "vm_assert.h"

// The UTF-16BE row fills all 21 slots. A longer alias list needs a larger value here: the scans
// over names stop at the NULL and would run past the array without it.
#define MAX_ENCODING_NAMES 21   /* 20 names and the terminating NULL */

// One row ties an encoding number to a code page and a list of names. Searches by name or code
// page yield a row index, and isSupported then decides whether the number is handed out; a search
// by number goes the other way and yields a name. An encoding may have several rows: "ISO-8859-6"
// and "ASMO-708" both carry 13, so either name leads to the same number.
struct UnicodeEncodingTable {
   // Not a unique key: 9 and 39 each appear in two rows, and many rows hold -1.
   int32_t MIBenum;
   // -1 where the row has no code page. That value can't be matched by a "windows-<digits>" name,
   // because a string of digits never parses to a negative number. Some pages appear twice, such
   // as 10000 and 50220, and then the order of the rows decides.
   int32_t winCP;
   // The table fills this with plain integers while the code compares it with STRING_ENCODING_
   // constants, so the two numberings must stay in step. Renumbering the constants without the
   // table would make lookups return the wrong encoding.
   StringEncoding encoding;
   // When false, UnicodeIANALookup finds the row but reports STRING_ENCODING_UNKNOWN.
   // Unicode_EncodingEnumToName does not look at this flag, so an unsupported encoding still has a
   // printable name.
   bool isSupported;
   // Zero-based index into names, and it must point at a real name, not at the NULL or beyond. In
   // the "ISO_8859-1:1987" row it is 3, which selects "ISO-8859-1"; in a row with 0 the first name
   // is also the preferred one.
   int32_t preferredMime;
   // The list ends at the first NULL. Order inside a row matters to preferredMime alone, since a
   // match on any alias gives the same row; inserting a name before the preferred one means
   // adjusting that index too.
   const char *names[MAX_ENCODING_NAMES];
};

/*
 * Rows in table order. Where two rows share a name or a code page, the
 * first row wins. Names are the IANA name first, then aliases (IANA and
 * ICU converter names); preferredMime indexes the preferred name.
 */
static const UnicodeEncodingTable xRef[] = {
   { 3, 20127, 7, true, 4, { "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ASCII", "ISO646-US", "US-ASCII", "us", "IBM367", "cp367", "csASCII", "646", "ascii7", NULL } },
   { 4, 28591, 8, true, 3, { "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1", "latin1", "l1", "IBM819", "CP819", "csISOLatin1", "8859_1", "819", NULL } },
   { 5, 28592, 9, true, 0, { "ISO-8859-2", "ISO_8859-2:1987", "ibm-912_P100-1995", "ibm-912", "latin2", "csISOLatin2", "iso-ir-101", "l2", "8859_2", "cp912", "912", "windows-28592", NULL } },
   { 6, 28593, 10, true, 0, { "ISO-8859-3", "ISO_8859-3:1988", "ibm-913_P100-2000", "ibm-913", "latin3", "csISOLatin3", "iso-ir-109", "l3", "8859_3", "cp913", "913", "windows-28593", NULL } },
   { 7, 28594, 11, true, 0, { "ISO-8859-4", "ISO_8859-4:1988", "ibm-914_P100-1995", "ibm-914", "latin4", "csISOLatin4", "iso-ir-110", "l4", "8859_4", "cp914", "914", "windows-28594", NULL } },
   { 8, 28595, 12, true, 0, { "ISO-8859-5", "ISO_8859-5:1988", "ibm-915_P100-1995", "ibm-915", "cyrillic", "csISOLatinCyrillic", "iso-ir-144", "8859_5", "cp915", "915", "windows-28595", NULL } },
   { 9, -1, 13, true, 0, { "ISO-8859-6", NULL } },
   { 9, 708, 13, true, 0, { "ASMO-708", NULL } },
   { 10, 28597, 14, true, 0, { "ISO-8859-7", "ISO_8859-7:1987", "ibm-9005_X110-2007", "ibm-9005", "8859_7", "greek", "greek8", "ELOT_928", "ECMA-118", "csISOLatinGreek", "iso-ir-126", "windows-28597", "sun_eu_greek", NULL } },
   { -1, -1, 315, false, 0, { "ibm-813_P100-1995", "ibm-813", "cp813", "813", NULL } },
   { 11, -1, 15, true, 0, { "ISO-8859-8", NULL } },
   { 12, 28599, 16, true, 0, { "ISO-8859-9", "ISO_8859-9:1989", "ibm-920_P100-1995", "ibm-920", "latin5", "csISOLatin5", "iso-ir-148", "l5", "8859_9", "cp920", "920", "windows-28599", "ECMA-128", "turkish8", "turkish", NULL } },
   { 13, -1, 17, true, 0, { "ISO-8859-10", "iso-8859_10-1998", "iso-ir-157", "l6", "ISO_8859-10:1992", "csISOLatin6", "latin6", NULL } },
   { 14, -1, 42, false, 0, { "ISO_6937-2-add", NULL } },
   { 15, -1, 43, false, 0, { "JIS_X0201", "ibm-897_P100-1995", "ibm-897", "X0201", "csHalfWidthKatakana", "x-IBM897", NULL } },
   { 16, -1, 44, false, 0, { "JIS_Encoding", "ISO_2022,locale=ja,version=1", "csJISEncoding", "ibm-5054", "JIS", "x-windows-50221", NULL } },
   { 17, 932, 27, true, 0, { "Shift_JIS", "ibm-943_P15A-2003", "ibm-943", "MS_Kanji", "csShiftJIS", "csWindows31J", "x-sjis", "x-ms-cp932", "cp932", "windows-932", "cp943c", "IBM-943C", "ms932", "pck", "sjis", "ibm-943_VSUB_VPUA", "x-MS932_0213", "x-JISAutoDetect", NULL } },
   { -1, -1, 316, true, 0, { "ibm-943_P130-1999", "cp943", "943", "ibm-943_VASCII_VSUB_VPUA", "x-IBM943", NULL } },
   { 18, 20932, 28, false, 0, { "EUC-JP", "Extended_UNIX_Code_Packed_Format_for_Japanese", "euc-jp-2007", "csEUCPkdFmtJapanese", "X-EUC-JP", "eucjis", "ujis", NULL } },
   { -1, -1, 317, false, 0, { "ibm-33722_P12A_P12A-2004_U2", NULL } },
   { 19, -1, 45, false, 0, { "Extended_UNIX_Code_Fixed_Width_for_Japanese", NULL } },
   { 20, -1, 46, false, 0, { "BS_4730", "ibm-1013_P100-1995", "ibm-1013", "iso-ir-4", "ISO646-GB", "gb", "uk", "csISO4UnitedKingdom", NULL } },
   { 21, -1, 47, false, 0, { "SEN_850200_C", NULL } },
   { 22, -1, 48, false, 0, { "IT", "ibm-1012_P100-1995", "ibm-1012", "iso-ir-15", "ISO646-IT", "csISO15Italian", NULL } },
   { 23, -1, 49, false, 0, { "ES", "ibm-1023_P100-2003", "ibm-1023", "iso-ir-17", "ISO646-ES", "csISO17Spanish", NULL } },
   { 24, -1, 50, false, 0, { "DIN_66003", "ibm-1011_P100-1995", "ibm-1011", "iso-ir-21", "de", "ISO646-DE", "csISO21German", NULL } },
   { 25, -1, 51, false, 0, { "NS_4551-1", "ibm-1016_P100-1995", "ibm-1016", "iso-ir-60", "ISO646-NO", "no", "csISO60DanishNorwegian", "csISO60Norwegian1", NULL } },
   { 26, -1, 52, false, 0, { "NF_Z_62-010", "ibm-1010_P100-1995", "ibm-1010", "iso-ir-69", "ISO646-FR", "fr", "csISO69French", NULL } },
   { 27, -1, 53, false, 0, { "ISO-10646-UTF-1", NULL } },
   { 28, -1, 54, false, 0, { "ISO_646.basic:1983", NULL } },
   { 29, -1, 55, false, 0, { "INVARIANT", NULL } },
   { 30, -1, 56, true, 0, { "ISO_646.irv:1983", NULL } },
   { 31, -1, 57, false, 0, { "NATS-SEFI", NULL } },
   { 32, -1, 58, false, 0, { "NATS-SEFI-ADD", NULL } },
   { 33, -1, 59, false, 0, { "NATS-DANO", NULL } },
   { 34, -1, 60, false, 0, { "NATS-DANO-ADD", NULL } },
   { 35, -1, 61, false, 0, { "SEN_850200_B", "ibm-1018_P100-1995", "ibm-1018", "iso-ir-10", "FI", "ISO646-FI", "ISO646-SE", "se", "csISO10Swedish", NULL } },
   { 36, 949, 62, true, 0, { "KS_C_5601-1987", NULL } },
   { -1, -1, 318, true, 0, { "windows-949-2000", NULL } },
   { -1, -1, 319, true, 0, { "ibm-1363_P11B-1998", "ibm-1363", "KS_C_5601-1989", "KSC_5601", "csKSC56011987", "korean", "iso-ir-149", "cp1363", "5601", "ksc", "windows-949", "ibm-1363_VSUB_VPUA", "x-IBM1363C", NULL } },
   { 37, 50225, 32, false, 0, { "ISO-2022-KR", "ISO_2022,locale=ko,version=0", "csISO2022KR", NULL } },
   { 39, 50220, 29, true, 0, { "ISO-2022-JP", "ISO_2022,locale=ja,version=0", "x-windows-iso2022jp", "x-windows-50220", NULL } },
   { -1, -1, 30, false, 0, { "ISO-2022-JP-1", NULL } },
   { 40, -1, 31, false, 0, { "ISO-2022-JP-2", "ISO_2022,locale=ja,version=2", "csISO2022JP2", NULL } },
   { 41, -1, 63, false, 0, { "JIS_C6220-1969-jp", NULL } },
   { 42, -1, 64, false, 0, { "JIS_C6220-1969-ro", NULL } },
   { 43, -1, 65, false, 0, { "PT", NULL } },
   { 44, -1, 66, false, 0, { "greek7-old", NULL } },
   { 45, -1, 67, false, 0, { "latin-greek", NULL } },
   { 46, -1, 68, false, 0, { "NF_Z_62-010_(1973)", "iso-ir-25", "ibm-1104_P100-2003", "ibm-1104", "ISO646-FR1", "csISO25French", NULL } },
   { 47, -1, 69, false, 0, { "Latin-greek-1", NULL } },
   { 48, -1, 70, false, 0, { "ISO_5427", NULL } },
   { 49, -1, 71, false, 0, { "JIS_C6226-1978", NULL } },
   { 50, -1, 72, false, 0, { "BS_viewdata", NULL } },
   { 51, -1, 73, false, 0, { "INIS", NULL } },
   { 52, -1, 74, false, 0, { "INIS-8", NULL } },
   { 53, -1, 75, false, 0, { "INIS-cyrillic", NULL } },
   { 54, -1, 76, false, 0, { "ISO_5427:1981", NULL } },
   { 55, -1, 77, false, 0, { "ISO_5428:1980", NULL } },
   { 56, -1, 78, false, 0, { "GB_1988-80", NULL } },
   { 57, -1, 79, false, 0, { "GB_2312-80", "ibm-5478_P100-1995", "ibm-5478", "chinese", "iso-ir-58", "csISO58GB231280", "gb2312-1980", "GB2312.1980-0", NULL } },
   { 58, -1, 80, false, 0, { "NS_4551-2", NULL } },
   { 59, -1, 81, false, 0, { "videotex-suppl", NULL } },
   { 60, -1, 82, false, 0, { "PT2", "ibm-1015_P100-1995", "ibm-1015", "iso-ir-84", "ISO646-PT2", "csISO84Portuguese2", NULL } },
   { 61, -1, 83, false, 0, { "ES2", "ibm-1014_P100-1995", "ibm-1014", "iso-ir-85", "ISO646-ES2", "csISO85Spanish2", NULL } },
   { 62, -1, 84, false, 0, { "MSZ_7795.3", NULL } },
   { 63, -1, 85, false, 0, { "JIS_C6226-1983", NULL } },
   { 64, -1, 86, false, 0, { "greek7", NULL } },
   { 65, -1, 87, false, 0, { "ASMO_449", NULL } },
   { 66, -1, 88, false, 0, { "iso-ir-90", NULL } },
   { 67, -1, 89, false, 0, { "JIS_C6229-1984-a", NULL } },
   { 68, -1, 90, false, 0, { "JIS_C6229-1984-b", NULL } },
   { 69, -1, 91, false, 0, { "JIS_C6229-1984-b-add", NULL } },
   { 70, -1, 92, false, 0, { "JIS_C6229-1984-hand", NULL } },
   { 71, -1, 93, false, 0, { "JIS_C6229-1984-hand-add", NULL } },
   { 72, -1, 94, false, 0, { "JIS_C6229-1984-kana", NULL } },
   { 73, -1, 95, false, 0, { "ISO_2033-1983", NULL } },
   { 74, -1, 96, false, 0, { "ANSI_X3.110-1983", NULL } },
   { 75, -1, 97, false, 0, { "T.61-7bit", NULL } },
   { 76, -1, 98, false, 0, { "T.61-8bit", NULL } },
   { 77, -1, 99, false, 0, { "ECMA-cyrillic", NULL } },
   { 78, -1, 100, false, 0, { "CSA_Z243.4-1985-1", "ibm-1020_P100-2003", "ibm-1020", "iso-ir-121", "ISO646-CA", "csa7-1", "ca", "csISO121Canadian1", NULL } },
   { 79, -1, 101, false, 0, { "CSA_Z243.4-1985-2", NULL } },
   { 80, -1, 102, false, 0, { "CSA_Z243.4-1985-gr", NULL } },
   { 81, -1, 103, true, 0, { "ISO-8859-6-E", NULL } },
   { 82, -1, 104, true, 0, { "ISO-8859-6-I", NULL } },
   { 83, -1, 105, false, 0, { "T.101-G2", NULL } },
   { 84, -1, 106, true, 0, { "ISO-8859-8-E", NULL } },
   { 85, 38598, 107, true, 0, { "ISO-8859-8-I", NULL } },
   { 86, -1, 108, false, 0, { "CSN_369103", NULL } },
   { 87, -1, 109, false, 0, { "JUS_I.B1.002", NULL } },
   { 88, -1, 110, false, 0, { "IEC_P27-1", NULL } },
   { 89, -1, 111, false, 0, { "JUS_I.B1.003-serb", NULL } },
   { 90, -1, 112, false, 0, { "JUS_I.B1.003-mac", NULL } },
   { 91, -1, 113, false, 0, { "greek-ccitt", NULL } },
   { 92, -1, 114, false, 0, { "NC_NC00-10:81", NULL } },
   { 93, -1, 115, false, 0, { "ISO_6937-2-25", NULL } },
   { 94, -1, 116, false, 0, { "GOST_19768-74", NULL } },
   { 95, -1, 117, false, 0, { "ISO_8859-supp", NULL } },
   { 96, -1, 118, false, 0, { "ISO_10367-box", NULL } },
   { 97, -1, 119, false, 0, { "latin-lap", NULL } },
   { 98, -1, 120, false, 0, { "JIS_X0212-1990", "ibm-953_P100-2000", "ibm-953", NULL } },
   { 99, -1, 121, false, 0, { "DS_2089", "ibm-1107_P100-2003", "ibm-1107", "ISO646-DK", "dk", "csISO646Danish", NULL } },
   { 100, -1, 122, false, 0, { "us-dk", NULL } },
   { 101, -1, 123, false, 0, { "dk-us", NULL } },
   { 102, -1, 124, false, 0, { "KSC5636", NULL } },
   { 103, -1, 125, false, 0, { "UNICODE-1-1-UTF-7", NULL } },
   { 104, -1, 26, false, 0, { "ISO-2022-CN", "ISO_2022,locale=zh,version=0", "csISO2022CN", "x-ISO-2022-CN-GB", NULL } },
   { 105, -1, 126, false, 0, { "ISO-2022-CN-EXT", "ISO_2022,locale=zh,version=1", NULL } },
   { 106, 65001, 0, true, 0, { "UTF-8", "ibm-1208", "ibm-1209", "ibm-5304", "ibm-5305", "ibm-13496", "ibm-13497", "ibm-17592", "ibm-17593", "cp1208", NULL } },
   { 109, 28603, 18, true, 0, { "ISO-8859-13", "ibm-921_P100-1995", "ibm-921", "8859_13", "windows-28603", "cp921", "921", "x-IBM921", NULL } },
   { 110, -1, 19, true, 0, { "ISO-8859-14", "iso-8859_14-1998", "iso-ir-199", "ISO_8859-14:1998", "latin8", "iso-celtic", "l8", NULL } },
   { 111, 28605, 20, true, 0, { "ISO-8859-15", "ibm-923_P100-1998", "ibm-923", "Latin-9", "l9", "8859_15", "latin0", "csisolatin0", "csisolatin9", "iso8859_15_fdis", "cp923", "923", "windows-28605", NULL } },
   { -1, -1, 323, true, 0, { "ibm-874", "ibm-874_P100-1995", "ibm-9066", "cp874", "tis620.2533", "eucTH", "x-IBM874", NULL } },
   { 112, -1, 127, false, 0, { "ISO-8859-16", "iso-8859_16-2001", "iso-ir-226", "ISO_8859-16:2001", "latin10", "l10", NULL } },
   { 113, 936, 24, true, 0, { "GBK", "windows-936-2000", "CP936", "MS936", "windows-936", NULL } },
   { -1, -1, 320, true, 0, { "ibm-1386", "ibm-1386_P100-2001", "cp1386", "ibm-1386_VSUB_VPUA", NULL } },
   { 114, 54936, 21, false, 0, { "GB18030", "ibm-1392", "windows-54936", NULL } },
   { 115, -1, 128, false, 0, { "OSD_EBCDIC_DF04_15", NULL } },
   { 116, -1, 129, false, 0, { "OSD_EBCDIC_DF03_IRV", NULL } },
   { 117, -1, 130, false, 0, { "OSD_EBCDIC_DF04_1", NULL } },
   { 118, -1, 131, false, 0, { "ISO-11548-1", NULL } },
   { 119, -1, 132, false, 0, { "KZ-1048", "ibm-1174_X100-2007", "ibm-1174", "STRK1048-2002", "RK1048", "csKZ1048", NULL } },
   { 1000, -1, 133, true, 0, { "ISO-10646-UCS-2", NULL } },
   { 1001, -1, 134, true, 0, { "ISO-10646-UCS-4", NULL } },
   { 1002, -1, 135, false, 0, { "ISO-10646-UCS-Basic", NULL } },
   { 1003, -1, 136, false, 0, { "ISO-10646-Unicode-Latin1", NULL } },
   { 1004, -1, 137, false, 0, { "ISO-10646-J-1", NULL } },
   { 1005, -1, 138, false, 0, { "ISO-Unicode-IBM-1261", NULL } },
   { 1006, -1, 139, false, 0, { "ISO-Unicode-IBM-1268", NULL } },
   { 1007, -1, 140, false, 0, { "ISO-Unicode-IBM-1276", NULL } },
   { 1008, -1, 141, false, 0, { "ISO-Unicode-IBM-1264", NULL } },
   { 1009, -1, 142, false, 0, { "ISO-Unicode-IBM-1265", NULL } },
   { 1010, -1, 143, false, 0, { "UNICODE-1-1", NULL } },
   { 1011, -1, 144, true, 0, { "SCSU", "ibm-1212", "ibm-1213", NULL } },
   { 1012, 65000, 145, true, 0, { "UTF-7", "windows-65000", "unicode-2-0-utf-7", NULL } },
   { 1013, 1201, 2, true, 0, { "UTF-16BE", "x-utf-16be", "ibm-1200", "ibm-1201", "ibm-13488", "ibm-13489", "ibm-17584", "ibm-17585", "ibm-21680", "ibm-21681", "ibm-25776", "ibm-25777", "ibm-29872", "ibm-29873", "ibm-61955", "ibm-61956", "cp1200", "cp1201", "UTF16_BigEndian", "UnicodeBigUnmarked", NULL } },
   { 1014, 1200, 1, true, 0, { "UTF-16LE", "x-utf-16le", "ibm-1202", "ibm-1203", "ibm-13490", "ibm-13491", "ibm-17586", "ibm-17587", "ibm-21682", "ibm-21683", "ibm-25778", "ibm-25779", "ibm-29874", "ibm-29875", "UTF16_LittleEndian", "UnicodeLittleUnmarked", NULL } },
   { 1015, -1, 3, true, 0, { "UTF-16", NULL } },
   { 1016, -1, 146, true, 0, { "CESU-8", "ibm-9400", NULL } },
   { 1017, -1, 6, true, 0, { "UTF-32", NULL } },
   { 1018, 12001, 5, true, 0, { "UTF-32BE", "UTF32_BigEndian", "ibm-1232", "ibm-1233", "ibm-9424", NULL } },
   { 1019, 12000, 4, true, 0, { "UTF-32LE", "UTF32_LittleEndian", "ibm-1234", "ibm-1235", NULL } },
   { 1020, -1, 147, true, 0, { "BOCU-1", "csBOCU-1", "ibm-1214", "ibm-1215", NULL } },
   { 2000, -1, 148, false, 0, { "ISO-8859-1-Windows-3.0-Latin-1", NULL } },
   { 2001, -1, 149, false, 0, { "ISO-8859-1-Windows-3.1-Latin-1", NULL } },
   { 2002, -1, 150, false, 0, { "ISO-8859-2-Windows-Latin-2", NULL } },
   { 2003, -1, 151, false, 0, { "ISO-8859-9-Windows-Latin-5", NULL } },
   { 2004, -1, 152, false, 0, { "hp-roman8", "ibm-1051_P100-1995", "ibm-1051", "roman8", "r8", "csHPRoman8", "x-roman8", NULL } },
   { 2005, -1, 153, false, 0, { "Adobe-Standard-Encoding", "ibm-1276_P100-1995", "ibm-1276", "csAdobeStandardEncoding", NULL } },
   { 2006, -1, 154, false, 0, { "Ventura-US", NULL } },
   { 2007, -1, 155, false, 0, { "Ventura-International", NULL } },
   { 2008, -1, 156, false, 0, { "DEC-MCS", "ibm-1100_P100-2003", "ibm-1100", "dec", "csDECMCS", NULL } },
   { 2009, 850, 157, true, 0, { "IBM850", "ibm-850_P100-1995", "cp850", "850", "csPC850Multilingual", "windows-850", NULL } },
   { 2012, -1, 158, false, 0, { "PC8-Danish-Norwegian", NULL } },
   { 2013, 862, 159, true, 0, { "IBM862", "ibm-862_P100-1995", "cp862", "862", "csPC862LatinHebrew", "DOS-862", "windows-862", NULL } },
   { 2014, -1, 160, false, 0, { "PC8-Turkish", NULL } },
   { 2015, -1, 161, false, 0, { "IBM-Symbols", "ibm-259_P100-1995", "ibm-259", "csIBMSymbols", NULL } },
   { 2016, -1, 162, false, 0, { "IBM-Thai", "ibm-838_P100-1995", "ibm-838", "IBM838", "csIBMThai", "cp838", "838", "ibm-9030", NULL } },
   { 2017, -1, 163, false, 0, { "HP-Legal", NULL } },
   { 2018, -1, 164, false, 0, { "HP-Pi-font", NULL } },
   { 2019, -1, 165, false, 0, { "HP-Math8", NULL } },
   { 2020, -1, 166, false, 0, { "Adobe-Symbol-Encoding", NULL } },
   { 2021, -1, 167, false, 0, { "HP-DeskTop", NULL } },
   { 2022, -1, 168, false, 0, { "Ventura-Math", NULL } },
   { 2023, -1, 169, false, 0, { "Microsoft-Publishing", NULL } },
   { 2024, -1, 170, true, 0, { "Windows-31J", NULL } },
   { 2025, -1, 25, false, 0, { "GB2312", "ibm-1383_P110-1999", "ibm-1383", "csGB2312", "cp1383", "1383", "ibm-eucCN", "hp15CN", "ibm-1383_VPUA", NULL } },
   { 2026, 950, 22, true, 0, { "Big5", "windows-950-2000", "csBig5", "windows-950", "x-windows-950", "x-big5", "ms950", NULL } },
   { -1, -1, 321, true, 0, { "ibm-1373_P100-2002", "ibm-1373", NULL } },
   { 2027, 10000, 171, false, 0, { "macintosh", "macos-0_2-10.2", "mac", "csMacintosh", "macroman", "x-macroman", NULL } },
   { 2028, -1, 172, false, 0, { "IBM037", "ibm-37_P100-1995", "ibm-37", "ebcdic-cp-us", "ebcdic-cp-ca", "ebcdic-cp-wt", "ebcdic-cp-nl", "csIBM037", "cp037", "037", "cpibm37", "cp37", NULL } },
   { 2029, -1, 173, false, 0, { "IBM038", NULL } },
   { 2030, -1, 174, false, 0, { "IBM273", "ibm-273_P100-1995", "CP273", "csIBM273", "ebcdic-de", "273", NULL } },
   { 2031, -1, 175, false, 0, { "IBM274", "ibm-274_P100-2000", "EBCDIC-BE", "CP274", "csIBM274", NULL } },
   { 2032, -1, 176, false, 0, { "IBM275", "ibm-275_P100-1995", "EBCDIC-BR", "cp275", "csIBM275", NULL } },
   { 2033, -1, 177, false, 0, { "IBM277", "ibm-277_P100-1995", "cp277", "EBCDIC-CP-DK", "EBCDIC-CP-NO", "csIBM277", "ebcdic-dk", "277", NULL } },
   { 2034, -1, 178, false, 0, { "IBM278", "ibm-278_P100-1995", "cp278", "ebcdic-cp-fi", "ebcdic-cp-se", "csIBM278", "ebcdic-sv", "278", NULL } },
   { 2035, -1, 179, false, 0, { "IBM280", "ibm-280_P100-1995", "CP280", "ebcdic-cp-it", "csIBM280", "280", NULL } },
   { 2036, -1, 180, false, 0, { "IBM281", NULL } },
   { 2037, -1, 181, false, 0, { "IBM284", "ibm-284_P100-1995", "CP284", "ebcdic-cp-es", "csIBM284", "cpibm284", "284", NULL } },
   { 2038, -1, 182, false, 0, { "IBM285", "ibm-285_P100-1995", "CP285", "ebcdic-cp-gb", "csIBM285", "cpibm285", "ebcdic-gb", "285", NULL } },
   { 2039, -1, 183, false, 0, { "IBM290", "ibm-290_P100-1995", "cp290", "EBCDIC-JP-kana", "csIBM290", NULL } },
   { 2040, -1, 184, false, 0, { "IBM297", "ibm-297_P100-1995", "cp297", "ebcdic-cp-fr", "csIBM297", "cpibm297", "297", NULL } },
   { 2041, -1, 185, false, 0, { "IBM420", "ibm-420_X120-1999", "cp420", "ebcdic-cp-ar1", "csIBM420", "420", NULL } },
   { 2042, -1, 186, false, 0, { "IBM423", NULL } },
   { 2043, -1, 187, false, 0, { "IBM424", "ibm-424_P100-1995", "cp424", "ebcdic-cp-he", "csIBM424", "424", NULL } },
   { 2011, 437, 188, true, 0, { "IBM437", "ibm-437_P100-1995", "cp437", "437", "csPC8CodePage437", "windows-437", NULL } },
   { 2044, -1, 189, false, 0, { "IBM500", "ibm-500_P100-1995", "CP500", "ebcdic-cp-be", "csIBM500", "ebcdic-cp-ch", "500", NULL } },
   { 2045, -1, 190, false, 0, { "IBM851", "ibm-851_P100-1995", "cp851", "851", "csPC851", NULL } },
   { 2010, 852, 191, true, 0, { "IBM852", "ibm-852_P100-1995", "cp852", "852", "csPCp852", "windows-852", NULL } },
   { 2046, 855, 192, false, 0, { "IBM855", "ibm-855_P100-1995", "cp855", "855", "csIBM855", "csPCp855", "windows-855", NULL } },
   { 2047, 857, 193, true, 0, { "IBM857", "ibm-857_P100-1995", "cp857", "857", "csIBM857", "windows-857", NULL } },
   { 2048, -1, 194, false, 0, { "IBM860", "ibm-860_P100-1995", "cp860", "860", "csIBM860", NULL } },
   { 2049, 861, 195, false, 0, { "IBM861", "ibm-861_P100-1995", "cp861", "861", "cp-is", "csIBM861", "windows-861", NULL } },
   { 2050, -1, 196, false, 0, { "IBM863", "ibm-863_P100-1995", "cp863", "863", "csIBM863", NULL } },
   { 2051, -1, 197, false, 0, { "IBM864", "ibm-864_X110-1999", "cp864", "csIBM864", NULL } },
   { 2052, -1, 198, false, 0, { "IBM865", "ibm-865_P100-1995", "cp865", "865", "csIBM865", NULL } },
   { 2053, -1, 199, false, 0, { "IBM868", "ibm-868_P100-1995", "CP868", "868", "csIBM868", "cp-ar", NULL } },
   { 2054, 869, 200, false, 0, { "IBM869", "ibm-869_P100-1995", "cp869", "869", "cp-gr", "csIBM869", "windows-869", NULL } },
   { 2055, -1, 201, false, 0, { "IBM870", "ibm-870_P100-1995", "CP870", "ebcdic-cp-roece", "ebcdic-cp-yu", "csIBM870", NULL } },
   { 2056, -1, 202, false, 0, { "IBM871", "ibm-871_P100-1995", "ebcdic-cp-is", "csIBM871", "CP871", "ebcdic-is", "871", NULL } },
   { 2057, 20880, 203, false, 0, { "IBM880", "ibm-880_P100-1995", "cp880", "EBCDIC-Cyrillic", "csIBM880", "windows-20880", NULL } },
   { 2058, -1, 204, false, 0, { "IBM891", NULL } },
   { 2059, -1, 205, false, 0, { "IBM903", NULL } },
   { 2060, -1, 206, false, 0, { "IBM904", NULL } },
   { 2061, 20905, 207, false, 0, { "IBM905", "ibm-905_P100-1995", "CP905", "ebcdic-cp-tr", "csIBM905", "windows-20905", NULL } },
   { 2062, -1, 208, false, 0, { "IBM918", "ibm-918_P100-1995", "CP918", "ebcdic-cp-ar2", "csIBM918", NULL } },
   { 2063, -1, 209, false, 0, { "IBM1026", "ibm-1026_P100-1995", "CP1026", "csIBM1026", "1026", NULL } },
   { 2064, -1, 210, false, 0, { "EBCDIC-AT-DE", NULL } },
   { 2065, -1, 211, false, 0, { "EBCDIC-AT-DE-A", "ibm-286_P100-2003", "ibm-286", "csEBCDICATDEA", NULL } },
   { 2066, -1, 212, false, 0, { "EBCDIC-CA-FR", NULL } },
   { 2067, -1, 213, false, 0, { "EBCDIC-DK-NO", NULL } },
   { 2068, -1, 214, false, 0, { "EBCDIC-DK-NO-A", NULL } },
   { 2069, -1, 215, false, 0, { "EBCDIC-FI-SE", NULL } },
   { 2070, -1, 216, false, 0, { "EBCDIC-FI-SE-A", NULL } },
   { 2071, -1, 217, false, 0, { "EBCDIC-FR", NULL } },
   { 2072, -1, 218, false, 0, { "EBCDIC-IT", NULL } },
   { 2073, -1, 219, false, 0, { "EBCDIC-PT", NULL } },
   { 2074, -1, 220, false, 0, { "EBCDIC-ES", NULL } },
   { 2075, -1, 221, false, 0, { "EBCDIC-ES-A", NULL } },
   { 2076, -1, 222, false, 0, { "EBCDIC-ES-S", NULL } },
   { 2077, -1, 223, false, 0, { "EBCDIC-UK", NULL } },
   { 2078, -1, 224, false, 0, { "EBCDIC-US", NULL } },
   { 2079, -1, 225, false, 0, { "UNKNOWN-8BIT", NULL } },
   { 2080, -1, 226, false, 0, { "MNEMONIC", NULL } },
   { 2081, -1, 227, false, 0, { "MNEM", NULL } },
   { 2082, -1, 228, false, 0, { "VISCII", NULL } },
   { 2083, -1, 229, false, 0, { "VIQR", NULL } },
   { 2084, 20866, 230, false, 0, { "KOI8-R", "ibm-878_P100-1996", "ibm-878", "koi8", "csKOI8R", "windows-20866", "cp878", NULL } },
   { 2085, 52936, 231, true, 0, { "HZ-GB-2312", "HZ", NULL } },
   { 2086, 866, 232, true, 0, { "IBM866", "ibm-866_P100-1995", "cp866", "866", "csIBM866", "windows-866", NULL } },
   { 2087, 775, 233, true, 0, { "IBM775", "ibm-775_P100-1996", "cp775", "csPC775Baltic", "windows-775", "775", NULL } },
   { 2088, 21866, 234, false, 0, { "KOI8-U", "ibm-1168_P100-2002", "ibm-1168", "windows-21866", NULL } },
   { 2089, 858, 235, true, 0, { "IBM00858", "ibm-858_P100-1997", "ibm-858", "CCSID00858", "CP00858", "PC-Multilingual-850+euro", "cp858", "windows-858", NULL } },
   { 2090, -1, 236, false, 0, { "IBM00924", "ibm-924_P100-1998", "ibm-924", "CCSID00924", "CP00924", "ebcdic-Latin9--euro", NULL } },
   { 2091, -1, 237, false, 0, { "IBM01140", "ibm-1140_P100-1997", "ibm-1140", "CCSID01140", "CP01140", "cp1140", "ebcdic-us-37+euro", NULL } },
   { 2092, -1, 238, false, 0, { "IBM01141", "ibm-1141_P100-1997", "ibm-1141", "CCSID01141", "CP01141", "cp1141", "ebcdic-de-273+euro", NULL } },
   { 2093, -1, 239, false, 0, { "IBM01142", "ibm-1142_P100-1997", "ibm-1142", "CCSID01142", "CP01142", "cp1142", "ebcdic-dk-277+euro", "ebcdic-no-277+euro", NULL } },
   { 2094, -1, 240, false, 0, { "IBM01143", "ibm-1143_P100-1997", "ibm-1143", "CCSID01143", "CP01143", "cp1143", "ebcdic-fi-278+euro", "ebcdic-se-278+euro", NULL } },
   { 2095, -1, 241, false, 0, { "IBM01144", "ibm-1144_P100-1997", "ibm-1144", "CCSID01144", "CP01144", "cp1144", "ebcdic-it-280+euro", NULL } },
   { 2096, -1, 242, false, 0, { "IBM01145", "ibm-1145_P100-1997", "ibm-1145", "CCSID01145", "CP01145", "cp1145", "ebcdic-es-284+euro", NULL } },
   { 2097, -1, 243, false, 0, { "IBM01146", "ibm-1146_P100-1997", "ibm-1146", "CCSID01146", "CP01146", "cp1146", "ebcdic-gb-285+euro", NULL } },
   { 2098, -1, 244, false, 0, { "IBM01147", "ibm-1147_P100-1997", "ibm-1147", "CCSID01147", "CP01147", "cp1147", "ebcdic-fr-297+euro", NULL } },
   { 2099, -1, 245, false, 0, { "IBM01148", "ibm-1148_P100-1997", "ibm-1148", "CCSID01148", "CP01148", "cp1148", "ebcdic-international-500+euro", NULL } },
   { 2100, -1, 246, false, 0, { "IBM01149", "ibm-1149_P100-1997", "ibm-1149", "CCSID01149", "CP01149", "cp1149", "ebcdic-is-871+euro", NULL } },
   { 2101, -1, 23, false, 0, { "Big5-HKSCS", "ibm-1375_P100-2008", "ibm-1375", "big5hk", "HKSCS-BIG5", NULL } },
   { -1, -1, 322, false, 0, { "ibm-5471_P100-2006", "ibm-5471", "MS950_HKSCS", "hkbig5", "big5-hkscs:unicode3.0", "x-MS950-HKSCS", NULL } },
   { 2102, -1, 247, false, 0, { "IBM1047", "ibm-1047_P100-1995", "cp1047", "1047", NULL } },
   { 2103, -1, 248, false, 0, { "PTCP154", "glibc-PT154-2.3.3", "csPTCP154", "PT154", "CP154", "Cyrillic-Asian", NULL } },
   { 2104, -1, 249, false, 0, { "Amiga-1251", NULL } },
   { 2105, -1, 250, false, 0, { "KOI7-switched", NULL } },
   { 2106, -1, 251, false, 0, { "BRF", NULL } },
   { 2107, -1, 252, false, 0, { "TSCII", NULL } },
   { 2250, 1250, 33, true, 0, { "windows-1250", "ibm-5346_P100-1998", "ibm-5346", "cp1250", NULL } },
   { 2251, 1251, 34, true, 0, { "windows-1251", "ibm-5347_P100-1998", "ibm-5347", "cp1251", "ANSI1251", NULL } },
   { 2252, 1252, 35, true, 0, { "windows-1252", "ibm-5348_P100-1997", "ibm-5348", "cp1252", "ibm-1252_P100-2000", "ibm-1252", NULL } },
   { 2253, 1253, 36, true, 0, { "windows-1253", "ibm-5349_P100-1998", "ibm-5349", "cp1253", NULL } },
   { 2254, 1254, 37, true, 0, { "windows-1254", "ibm-5350_P100-1998", "ibm-5350", "cp1254", NULL } },
   { 2255, 1255, 38, true, 0, { "windows-1255", "ibm-9447_P100-2002", "ibm-9447", "cp1255", NULL } },
   { 2256, 1256, 39, true, 0, { "windows-1256", "ibm-9448_X100-2005", "ibm-9448", "cp1256", "x-windows-1256S", NULL } },
   { 2257, 1257, 40, true, 0, { "windows-1257", "ibm-9449_P100-2002", "ibm-9449", "cp1257", NULL } },
   { 2258, 1258, 41, true, 0, { "windows-1258", "ibm-5354_P100-1998", "ibm-5354", "cp1258", NULL } },
   { 2259, 874, 253, true, 0, { "TIS-620", "windows-874-2000", "windows-874", "MS874", "x-windows-874", NULL } },
   { -1, 709, 254, false, 0, { "Windows-709", NULL } },
   { -1, 710, 255, false, 0, { "Windows-710", NULL } },
   { -1, 720, 256, true, 0, { "Windows-720", "ibm-720_P100-1997", "ibm-720", "DOS-720", "x-IBM720", NULL } },
   { -1, 737, 257, true, 0, { "Windows-737", "ibm-737_P100-1997", "ibm-737", "IBM737", "cp737", "737", "x-IBM737", NULL } },
   { -1, -1, 258, false, 0, { "cp875", "ibm-875_P100-1995", "ibm-875", "IBM875", "875", "x-IBM875", NULL } },
   { -1, 1361, 259, false, 0, { "Windows-1361", NULL } },
   { -1, 10000, 260, false, 0, { "Windows-10000", NULL } },
   { -1, 10001, 261, false, 0, { "Windows-10001", NULL } },
   { -1, 10002, 262, false, 0, { "Windows-10002", NULL } },
   { -1, 10003, 263, false, 0, { "Windows-10003", NULL } },
   { -1, 10004, 264, false, 0, { "Windows-10004", NULL } },
   { -1, 10005, 265, false, 0, { "Windows-10005", NULL } },
   { -1, 10006, 266, false, 0, { "Windows-10006", "macos-6_2-10.4", "x-mac-greek", "macgr", "x-MacGreek", NULL } },
   { -1, 10007, 267, false, 0, { "Windows-10007", "macos-7_3-10.2", "x-mac-cyrillic", "mac-cyrillic", "maccy", "x-MacCyrillic", "x-MacUkraine", NULL } },
   { -1, 10008, 268, false, 0, { "Windows-10008", NULL } },
   { -1, 10010, 269, false, 0, { "Windows-10010", NULL } },
   { -1, 10017, 270, false, 0, { "Windows-10017", NULL } },
   { -1, 10021, 271, false, 0, { "Windows-10021", NULL } },
   { -1, 10029, 272, false, 0, { "Windows-10029", "macos-29-10.2", "x-mac-centraleurroman", "x-mac-ce", "macce", "maccentraleurope", "x-MacCentralEurope", NULL } },
   { -1, 10079, 273, false, 0, { "Windows-10079", NULL } },
   { -1, 10081, 274, false, 0, { "Windows-10081", "macos-35-10.2", "x-mac-turkish", "mactr", "x-MacTurkish", NULL } },
   { -1, 10082, 275, false, 0, { "Windows-10082", NULL } },
   { -1, 20000, 276, false, 0, { "Windows-20000", NULL } },
   { -1, 20001, 277, false, 0, { "Windows-20001", NULL } },
   { -1, 20002, 278, false, 0, { "Windows-20002", NULL } },
   { -1, 20003, 279, false, 0, { "Windows-20003", NULL } },
   { -1, 20004, 280, false, 0, { "Windows-20004", NULL } },
   { -1, 20005, 281, false, 0, { "Windows-20005", NULL } },
   { -1, 20105, 282, false, 0, { "Windows-20105", NULL } },
   { -1, 20106, 283, false, 0, { "Windows-20106", NULL } },
   { -1, 20107, 284, false, 0, { "Windows-20107", NULL } },
   { -1, 20108, 285, false, 0, { "Windows-20108", NULL } },
   { -1, 20269, 286, false, 0, { "Windows-20269", NULL } },
   { -1, 20833, 287, false, 0, { "Windows-20833", NULL } },
   { -1, 20949, 288, false, 0, { "Windows-20949", NULL } },
   { -1, -1, 289, false, 0, { "cp1025", "ibm-1025_P100-1995", "ibm-1025", "1025", "x-IBM1025", NULL } },
   { -1, 21027, 290, false, 0, { "Windows-21027", NULL } },
   { -1, 29001, 291, false, 0, { "Windows-29001", NULL } },
   { -1, -1, 292, false, 0, { "iso-8859-8-i", NULL } },
   { -1, -1, 293, true, 0, { "csISO2022JP", NULL } },
   { 39, 50220, 294, false, 0, { "ISO-2022-JP", NULL } },
   { -1, 50229, 295, false, 0, { "Windows-50229", NULL } },
   { -1, 50930, 296, false, 0, { "Windows-50930", NULL } },
   { -1, 50931, 297, false, 0, { "Windows-50931", NULL } },
   { -1, 50933, 298, false, 0, { "Windows-50933", NULL } },
   { -1, 50935, 299, false, 0, { "Windows-50935", NULL } },
   { -1, 50936, 300, false, 0, { "Windows-50936", NULL } },
   { -1, 50937, 301, false, 0, { "Windows-50937", NULL } },
   { -1, 50939, 302, false, 0, { "Windows-50939", NULL } },
   { -1, -1, 303, false, 0, { "EUC-CN", NULL } },
   { -1, 51950, 304, false, 0, { "Windows-51950", NULL } },
   { -1, 57002, 305, true, 0, { "Windows-57002", "ISCII,version=0", "x-ISCII91", "x-iscii-de", "iscii-dev", "ibm-4902", NULL } },
   { -1, 57003, 306, true, 0, { "Windows-57003", NULL } },
   { -1, 57004, 307, true, 0, { "Windows-57004", "ISCII,version=5", "x-iscii-ta", "iscii-tml", NULL } },
   { -1, 57005, 308, true, 0, { "Windows-57005", "ISCII,version=6", "x-iscii-te", "iscii-tlg", NULL } },
   { -1, 57006, 309, true, 0, { "Windows-57006", NULL } },
   { -1, 57007, 310, true, 0, { "Windows-57007", "ISCII,version=4", "x-iscii-or", "iscii-ori", NULL } },
   { -1, 57008, 311, true, 0, { "Windows-57008", "ISCII,version=7", "x-iscii-ka", "iscii-knd", NULL } },
   { -1, 57009, 312, true, 0, { "Windows-57009", "ISCII,version=8", "x-iscii-ma", "iscii-mlm", NULL } },
   { -1, 57010, 313, true, 0, { "Windows-57010", "ISCII,version=3", "x-iscii-gu", "iscii-guj", NULL } },
   { -1, 57011, 314, true, 0, { "Windows-57011", "ISCII,version=2", "x-iscii-pa", "iscii-gur", NULL } },
};

// Catches a row lost or added by accident, which would otherwise go unnoticed because the code
// finds rows by searching. A deliberate change to the table must update this count. The check
// covers the number of rows and not their order, yet order matters as well: the US-ASCII row has
// to stay at index 0, which two of the searches below skip.
static_assert(ARRAYSIZE(xRef) == 325, "encoding table rows");

// Maps a name to its row index in xRef, not to the encoding, so the isSupported test is made again
// on a hit. It is NULL until the first lookup creates the table, and becomes NULL again after
// UnicodeIANACacheFree.
static HashTable *encCache;
// STRING_ENCODING_UNKNOWN doubles as "not determined yet". Once Unicode_GetCurrentEncoding has
// stored a real encoding, nothing in this file clears it, not even UnicodeIANACacheFree, so a
// later change of the process code set is not picked up.
static std::atomic<StringEncoding> currentEncoding{STRING_ENCODING_UNKNOWN};

/* Letters and digits of a name, lower-cased: "Utf_8" and "utf8" match. */
static char *
UnicodeNormalizeEncodingName(const char *name)
{
   // Characters are dropped or replaced one for one, so the result is never longer than the input
   // and this size is enough. The caller frees it.
   char *result = (char *)Util_SafeMalloc(strlen(name) + 1);
   char *p = result;

   for (; *name != '\0'; name++) {
      // The cast matters: a char may be signed, and passing a negative value to isalnum or tolower
      // is undefined for names holding bytes above 0x7F. Punctuation vanishes here, so
      // "ISO_8859-1:1987" becomes "iso885911987" and "ISO-8859-1" becomes "iso88591".
      if (isalnum((unsigned char)*name)) {
         *p++ = tolower((unsigned char)*name);
      }
   }
   *p = '\0';
   // A name without a letter or digit comes out as an empty string, not as NULL.
   return result;
}

// Returns a row index in xRef, or -1. Three attempts run from strict to loose: the code page in a
// "windows-<digits>" name, then an exact match on any alias, then a match on letters and digits.
// The order matters because the same name can give different rows: "windows-949" is listed as an
// alias in the "ibm-1363_P11B-1998" row, but page 949 belongs to the "KS_C_5601-1987" row and the
// code page is tried first.
static int
UnicodeIANALookupIndex(const char *name)
{
   /* "windows-<digits>" names a code page. */
   if (strncmp(name, "windows-", 8) == 0 || strncmp(name, "Windows-", 8) == 0) {
      // Skips the 8 characters of the prefix. Only the two spellings tested above take this route;
      // "WINDOWS-1252", for example, is left to the loose comparison at the end.
      const char *digits = name + 8;
      // Starts out false for a bare "windows-", so an empty number is not parsed as code page 0.
      bool allDigits = *digits != '\0';
      for (const char *p = digits; *p != '\0'; p++) {
         // One non-digit sends the whole name to the alias passes. "windows-949-2000" stops here
         // at the second hyphen and is then found by its exact alias, whereas parsing its leading
         // digits would have led to the row for page 949.
         if (!isdigit((unsigned char)*p)) {
            allDigits = false;
            break;
         }
      }
      if (allDigits) {
         // Base 10 is given explicitly so that leading zeros don't switch to octal;
         // "windows-01252" means 1252. A number too large for long is returned as LONG_MAX, which
         // no row holds, so it simply fails to match.
         long cp = strtol(digits, NULL, 10);
         // Page 20127 belongs to the row at index 0, which the general loop below never visits, so
         // it is answered separately.
         if (cp == 20127) {
            for (size_t i = 0; i < ARRAYSIZE(xRef); i++) {
               // Searches by encoding and not by page. The US-ASCII row comes first in the table,
               // so this ends at once with index 0.
               if (xRef[i].encoding == STRING_ENCODING_US_ASCII) {
                  return (int)i;
               }
            }
         }
         // Starts at 1 because the page of row 0 was dealt with above. The first row with the page
         // wins: "windows-50220" gives the "ISO-2022-JP" row that carries encoding 29, not the
         // later one that carries 294.
         for (size_t i = 1; i < ARRAYSIZE(xRef); i++) {
            // Without a match there is no early failure: control falls through to the alias
            // passes, and a number such as 99999 ends as -1 only after both have been tried.
            if (xRef[i].winCP == cp) {
               return (int)i;
            }
         }
      }
   }

   // Case and punctuation count in this pass. Running it before the loose one makes sure that a
   // spelling listed in the table gets the row that lists it, even if an earlier row has an alias
   // with the same letters and digits.
   for (size_t i = 0; i < ARRAYSIZE(xRef); i++) {
      for (int j = 0; xRef[i].names[j] != NULL; j++) {
         // A name listed in more than one row gives the earliest, so moving rows can change what a
         // name means. "ISO-2022-JP" appears twice, and the row with encoding 29 comes before the
         // one with 294.
         if (strcmp(name, xRef[i].names[j]) == 0) {
            return (int)i;
         }
      }
   }

   // Last resort for spellings the table doesn't list. "iso8859-1" reduces to "iso88591", as does
   // the alias "ISO_8859-1", so it reaches the row with encoding 8.
   char *query = UnicodeNormalizeEncodingName(name);
   int found = -1;
   // The break below leaves just the inner loop, so found < 0 is what stops the outer one and
   // keeps the first matching row. Leaving through the loop condition instead of returning lets
   // query be freed in one place.
   for (size_t i = 0; i < ARRAYSIZE(xRef) && found < 0; i++) {
      for (int j = 0; xRef[i].names[j] != NULL; j++) {
         // Each alias is normalized afresh, with an allocation and a free per comparison. A name
         // that reaches this pass without an early match therefore costs a walk over the whole
         // table, which is the work the cache in UnicodeIANALookup spares on later calls.
         char *candidate = UnicodeNormalizeEncodingName(xRef[i].names[j]);
         bool match = strcmp(query, candidate) == 0;
         // Freed before match is tested, so the break can't leak it.
         free(candidate);
         if (match) {
            found = (int)i;
            break;
         }
      }
   }
   free(query);
   return found;
}

// Returns the encoding for a name, or STRING_ENCODING_UNKNOWN both when no row matches and when
// the row is not supported. "KOI8-R", for instance, has a row but gives STRING_ENCODING_UNKNOWN.
// The two cases differ in the log alone: a name without a row leaves a message, an unsupported one
// does not.
StringEncoding
UnicodeIANALookup(const char *encodingName)
{
   // Creates the table on first use and goes through encCache on every call, so a lookup made
   // after UnicodeIANACacheFree begins again with an empty table. The rest of the function works
   // with this local pointer.
   HashTable *cache = HashTable_AllocOnce(&encCache, 128,
                                          HASH_ISTRING_KEY | HASH_FLAG_ATOMIC |
                                          HASH_FLAG_COPYKEY, NULL);
   void *value;

   // A hit has to be judged by the return value and not by value itself: the US-ASCII row has
   // index 0, which is stored as a null pointer and would look like a missing entry.
   if (HashTable_Lookup(cache, encodingName, &value)) {
      // Undoes the cast made at the insert below. Going through uintptr_t keeps the conversion
      // between pointer and int free of size mismatches.
      int idx = (int)(uintptr_t)value;
      return xRef[idx].isSupported ? xRef[idx].encoding : STRING_ENCODING_UNKNOWN;
   }

   // Two threads may miss on the same name at once and both scan. That costs time but does no
   // harm: xRef is constant, so both arrive at the same index.
   int idx = UnicodeIANALookupIndex(encodingName);
   // A failure is not put in the cache, where -1 would otherwise be used as an index on the next
   // hit. Repeating an unknown name therefore repeats the scans and the log message.
   if (idx < 0) {
      Log_Info("%s: Did not find an IANA match for encoding \"%s\"\n",
               __FUNCTION__, encodingName);
      return STRING_ENCODING_UNKNOWN;
   }
   // The value is a plain integer in pointer form and owns no memory, so there is nothing to
   // release for an entry's value. The index is stored even for an unsupported row, so that asking
   // for such a name again doesn't scan the table.
   HashTable_Insert(cache, encodingName, (void *)(uintptr_t)idx);
   return xRef[idx].isSupported ? xRef[idx].encoding : STRING_ENCODING_UNKNOWN;
}

// Drops the cached answers. Nothing is lost but time, since any later lookup works them out again
// from xRef. A lookup in progress on another thread keeps using the pointer it fetched at its
// start, so call this when no lookup is running.
void
UnicodeIANACacheFree(void)
{
   // encCache is a plain pointer, hence the builtin instead of std::atomic. Reading and clearing
   // it in one step means that two concurrent calls can't both obtain the same table and free it
   // twice.
   HashTable *cache = __atomic_exchange_n(&encCache, (HashTable *)NULL,
                                          __ATOMIC_ACQ_REL);

   HashTable_Free(cache);
}

// Returns the preferred name of an encoding as a pointer to constant data, which the caller must
// not free. The encoding needs a row in the table, because the path for an unknown one does not
// return a name.
const char *
Unicode_EncodingEnumToName(StringEncoding encoding)
{
   // Turns STRING_ENCODING_DEFAULT into a concrete encoding first, since the search below compares
   // row numbers. The result can be STRING_ENCODING_UNKNOWN if the current code set was not
   // recognized.
   encoding = Unicode_ResolveEncoding(encoding);
   // Must come before the loop, which starts at row 1 and would not find US-ASCII at row 0. The
   // literal is the same name that row's preferredMime selects.
   if (encoding == STRING_ENCODING_US_ASCII) {
      return "ASCII";
   }
   for (size_t i = 1; i < ARRAYSIZE(xRef); i++) {
      // The first row with the number supplies the name, so 13 gives "ISO-8859-6" and never
      // "ASMO-708". Rows that repeat an encoding should therefore follow the one whose name is to
      // be reported.
      if (xRef[i].encoding == encoding) {
         // For encoding 8 preferredMime is 3 and the result is "ISO-8859-1", although the row
         // begins with "ISO_8859-1:1987".
         return xRef[i].names[xRef[i].preferredMime];
      }
   }
   // Reached when no row from index 1 on carries the number. It is logged before the stop below so
   // that the offending value can be seen.
   Log_Info("%s: Unknown encoding %d.\n", __FUNCTION__, encoding);
   NOT_REACHED_AT(2588);
}

// A range check and nothing more. isSupported is not consulted, so a true result doesn't mean that
// UnicodeIANALookup would hand out this encoding.
bool
Unicode_IsEncodingValid(StringEncoding encoding)
{
   return encoding >= STRING_ENCODING_UTF8 &&
          encoding <= STRING_ENCODING_MAX_SPECIFIED;
}

// Finds the encoding of the process code set and remembers it. The name from
// CodeSet_GetCurrentCodeSet goes through UnicodeIANALookup, so a code set whose row is not
// supported counts as unknown here as well, and callers must be ready for STRING_ENCODING_UNKNOWN.
StringEncoding
Unicode_GetCurrentEncoding(void)
{
   // Pairs with the release store below. No lock is taken: threads that arrive together before the
   // first store may each do the lookup.
   StringEncoding enc = currentEncoding.load(std::memory_order_acquire);

   if (enc == STRING_ENCODING_UNKNOWN) {
      enc = UnicodeIANALookup(CodeSet_GetCurrentCodeSet());
      // An unknown result is not stored, since that value marks the variable as unset. The next
      // call tries again, and may succeed if the code set has changed by then.
      if (enc != STRING_ENCODING_UNKNOWN) {
         currentEncoding.store(enc, std::memory_order_release);
      }
   }
   return enc;
}

// Replaces STRING_ENCODING_DEFAULT by the current encoding and passes any other value through
// untouched, without checking it. A caller that asked for the default can still receive
// STRING_ENCODING_UNKNOWN.
StringEncoding
Unicode_ResolveEncoding(StringEncoding encoding)
{
   if (encoding == STRING_ENCODING_DEFAULT) {
      encoding = Unicode_GetCurrentEncoding();
   }
   return encoding;
}

// Gives the size in bytes of one code unit, not of one character: a UTF-16 surrogate pair takes
// two units of 2 bytes, and a UTF-8 character takes one to four units of 1 byte.
int
UnicodeEncodingUnitSize(StringEncoding encoding)
{
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
   case STRING_ENCODING_UTF16_BE:
   case STRING_ENCODING_UTF16:
      return 2;
   case STRING_ENCODING_UTF32_LE:
   case STRING_ENCODING_UTF32_BE:
   case STRING_ENCODING_UTF32:
      return 4;
   // Covers UTF-8 and the single-byte and multi-byte character sets such as Shift_JIS, which are
   // read byte by byte. STRING_ENCODING_DEFAULT is not resolved in this function, so pass a value
   // that has been through Unicode_ResolveEncoding. A new encoding with wider units needs its own
   // case above, or it will be treated as bytes.
   default:
      return 1;
   }
}
