// The card reader on the Unibus harness, read the way a program reads it:
// the published IBM 029 and 026 code charts against CRB1 for ASCII decks;
// tabs, long lines and line ends; card image and column binary decks built
// by tests/pdp11/decks/make_decks.py; the end-of-file card and the empty
// hopper; timing errors, eject, polling with IE clear; the buttons, RATE,
// TRANSLATION and the attach switches.
#include "unibus_harness.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

extern DEVICE cr_dev;

using namespace unibus;

namespace {

constexpr uint32_t CRS = 0777160, CRB1 = 0777162, CRB2 = 0777164, CRM = 0777166;
constexpr int32_t ERR = 0x8000, CARDDONE = 0x4000, SUPPLY = 0x2000, TIMERR = 0x0800, ONLINE = 0x0400,
                  BUSY = 0x0200, OFFLINE = 0x0100, COLRDY = 0x80, IE = 0x40, EJECT = 0x2, READ = 0x1;

// Rows as printed on the code charts ("12-8") to CRB1's bits.
int32_t rows(const std::string& text) {
    int32_t v = 0;
    std::stringstream in(text);
    for (std::string r; std::getline(in, r, '-');) {
        if (r.empty()) continue;
        int n = std::stoi(r);
        v |= n == 12 ? 0x800 : n == 11 ? 0x400 : n == 0 ? 0x200 : 1 << (9 - n);
    }
    return v;
}

std::string deck_dir() { return std::string(TEST_SOURCE_DIR) + "/pdp11/decks/"; }

struct Card {
    std::vector<int32_t> punches;  // CRB1 of each column presented
    std::string ascii;             // BUF of each column
    int32_t crs = 0;               // CRS after the card (or the failed read)
    bool done = false;             // card done; false: the read failed
};

class CrTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(cr_dev);
        dir_ = std::string(::testing::TempDir()) + "cr_" + std::to_string(::getpid()) + "/";
        ASSERT_EQ(std::system(("mkdir -p " + dir_).c_str()), 0);
        set_mod("TRANSLATION", "DEFAULT");
        unit().flags |= auto_eof();
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        std::system(("rm -rf " + dir_).c_str());
    }
    static UNIT& unit() { return cr_dev.units[0]; }
    static uint32_t auto_eof() { return 1u << 18; }
    static t_stat set_mod(const char* name, const char* value) {
        for (MODIFIER* m = cr_dev.modifiers; m->mask != 0; m++)
            if (m->set_name != nullptr && std::strncmp(m->set_name, name, std::strlen(name)) == 0 && m->set_action)
                return m->set_action(&unit(), m->value, value, m->context);
        return SCPE_NOPARAM;
    }
    static std::string show_mod(const char* name) {
        for (MODIFIER* m = cr_dev.modifiers; m->mask != 0; m++)
            if (m->show_name != nullptr && std::strcmp(m->show_name, name) == 0)
                return bustest::show_with([&](FILE* f) { m->show_action(f, &unit(), m->value, m->context); });
        return "?";
    }
    std::string write_deck(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Attaches with switches, resets and presses the RESET button, as a
    // user loading a deck would (a detach leaves the reader offline).
    t_stat attach(const std::string& path, const char* switches = "") {
        sim_switch_word = 0;
        for (const char* s = switches; *s; s++) sim_switch_word |= SWMASK(*s);
        t_stat r = cr_dev.attach(&unit(), path.c_str());
        sim_switch_word = 0;
        if (r == SCPE_OK) {
            reset_bus();
            set_mod("RESET", nullptr);
        }
        return r;
    }
    // Reads one card: with IE set each column is taken at its interrupt and
    // acknowledged; with IE clear the program polls column ready.
    Card read_card(bool ie) {
        Card c;
        wr(CRS, READ | (ie ? IE : 0));
        for (int n = 0; n < 200; n++) {
            bool ok = run_until([&] {
                int32_t s = rd(CRS);
                return (s & (COLRDY | CARDDONE)) || (!(s & BUSY) && (s & ERR) && !sim_is_active(&unit()));
            }, 50);
            int32_t s = rd(CRS);
            if (!ok || (s & CARDDONE) || !(s & COLRDY)) {
                c.crs = s;
                c.done = (s & CARDDONE) != 0;
                if (ie && requesting(cr_dev)) acknowledge(cr_dev);
                return c;
            }
            c.ascii += static_cast<char>(unit().data_word);
            c.punches.push_back(rd(CRB1));
            if (ie) {
                EXPECT_TRUE(requesting(cr_dev));
                EXPECT_EQ(acknowledge(cr_dev), 0230);
            }
        }
        ADD_FAILURE() << "card never finished";
        return c;
    }
    std::string dir_;
};

// The published code charts, characters whose punches the 029 and the 026
// (FORTRAN set) keypunches agree on with ASCII, read through CRB1.
struct Chart {
    const char* code;
    const char* text;
    std::vector<const char*> punches;
};

TEST_F(CrTest, CodeChartsAgainstCrb1) {
    const Chart charts[] = {
        {"029", "HL&-/0918AIJRSZ.<(+$*);,%_>?:#@'=\"",
         {"12-8", "11-3", "12", "11", "0-1", "0", "9", "1", "8", "12-1", "12-9", "11-1", "11-9", "0-2", "0-9",
          "12-3-8", "12-4-8", "12-5-8", "12-6-8", "11-3-8", "11-4-8", "11-5-8", "11-6-8", "0-3-8", "0-4-8",
          "0-5-8", "0-6-8", "0-7-8", "2-8", "3-8", "4-8", "5-8", "6-8", "7-8"}},
        {"026FTN", "HL+-/=(),.$*'",
         {"12-8", "11-3", "12", "11", "0-1", "3-8", "0-4-8", "12-4-8", "0-3-8", "12-3-8", "11-3-8", "11-4-8",
          "4-8"}},
        {"026", "AZ+=().,", {"12-1", "0-9", "12", "3-8", "0-4-8", "12-4-8", "12-3-8", "0-3-8"}},
        {"EBCDIC", "hs!", {"12-0-8", "11-0-2", "11-2-8"}},
    };
    int i = 0;
    for (const Chart& chart : charts) {
        SCOPED_TRACE(chart.code);
        ASSERT_EQ(set_mod("TRANSLATION", chart.code), SCPE_OK);
        ASSERT_EQ(attach(write_deck("chart" + std::to_string(i++), std::string(chart.text) + "\n"), "A"), SCPE_OK);
        Card c = read_card(i % 2 == 0);
        ASSERT_TRUE(c.done);
        ASSERT_EQ(c.punches.size(), 80u);
        for (size_t k = 0; k < chart.punches.size(); k++)
            EXPECT_EQ(c.punches[k], rows(chart.punches[k])) << "column " << k + 1 << " '" << chart.text[k] << "'";
        for (size_t k = chart.punches.size(); k < 80; k++) EXPECT_EQ(c.punches[k], 0) << "blank column";
        EXPECT_EQ(c.ascii.substr(0, std::strlen(chart.text)), chart.text);
        cr_dev.detach(&unit());
    }
}

TEST_F(CrTest, CompressedCodeAndMaskedStatus) {
    ASSERT_EQ(attach(write_deck("d", "H7\n"), "A"), SCPE_OK);
    EXPECT_EQ(rd(CRS), ONLINE);
    wr(CRS, READ);
    ASSERT_TRUE(run_until([] { return (rd(CRS) & COLRDY) != 0; }));
    EXPECT_EQ(rd(CRS) & 0x3D, 0) << "bits 0 and 2-5 read as 0";
    EXPECT_EQ(rd(CRB2), 0x80 | 0x08) << "H = 12-8";
    EXPECT_EQ(rd(CRS) & COLRDY, 0) << "reading a buffer takes the column";
    EXPECT_EQ(rd(CRB2), 0) << "and empties it";
    ASSERT_TRUE(run_until([] { return (rd(CRS) & COLRDY) != 0; }));
    EXPECT_EQ(rd(CRB2), 7) << "a single punch in row 7";
}

// Tab to column 9, an 80-column line with CR LF is one card, a longer line
// is cut with its line end, LF CR is one line end, the last line needs none.
TEST_F(CrTest, AsciiLines) {
    const std::string eighty(80, 'X');
    ASSERT_EQ(attach(write_deck("lines.txt", "A\tB\r\n" + eighty + "\r\n" + eighty + "YYYY\nZ\n\rQ")), SCPE_OK);
    EXPECT_EQ(show_mod("FORMAT"), "ASCII format");
    const std::string cards[] = {"A       B", eighty, eighty, "Z", "Q"};
    for (const std::string& want : cards) {
        Card c = read_card(true);
        ASSERT_TRUE(c.done);
        std::string got = c.ascii;
        got.erase(got.find_last_not_of(' ') + 1);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(rows("12-1"), 0x900);
    // The end-of-file card, then the empty hopper.
    Card eof = read_card(true);
    ASSERT_TRUE(eof.done);
    for (int k = 0; k < 80; k++) EXPECT_EQ(eof.punches[k], k < 8 ? rows("12-11-0-1-6-7-8-9") : 0) << k;
    Card none = read_card(true);
    EXPECT_FALSE(none.done);
    EXPECT_EQ(none.crs & (ERR | SUPPLY | OFFLINE), ERR | SUPPLY | OFFLINE);
    EXPECT_FALSE(requesting(cr_dev)) << "no interrupt for the empty hopper";
}

TEST_F(CrTest, NoAutoEofStopsAtOnce) {
    unit().flags &= ~auto_eof();
    ASSERT_EQ(attach(write_deck("one", "ONE\n"), "A"), SCPE_OK);
    ASSERT_TRUE(read_card(false).done);
    Card none = read_card(false);
    EXPECT_FALSE(none.done);
    EXPECT_EQ(none.crs & (ERR | SUPPLY | OFFLINE), ERR | SUPPLY | OFFLINE);
    // A read now is refused at once: ERR and, with IE, an interrupt.
    wr(CRS, READ | IE);
    EXPECT_TRUE(rd(CRS) & ERR);
    EXPECT_TRUE(requesting(cr_dev));
}

std::vector<std::vector<int32_t>> expected_cards() {
    std::vector<std::vector<int32_t>> out;
    std::ifstream in(deck_dir() + "expected.txt");
    for (std::string line; std::getline(in, line);) {
        std::vector<int32_t> card;
        std::stringstream s(line);
        for (std::string h; s >> h;) card.push_back(std::stoi(h, nullptr, 16));
        out.push_back(card);
    }
    return out;
}

// The same two cards as a card image deck (with a skipped card between
// them) and as column binary; then the end-of-file card.
TEST_F(CrTest, CardImageAndColumnBinaryDecks) {
    const auto want = expected_cards();
    ASSERT_EQ(want.size(), 2u);
    const struct {
        const char* file;
        const char* switches;
        const char* format;
    } decks[] = {{"image.crd", "", "card image format"}, {"binary.cbn", "", "column binary format"},
                 {"binary.cbn", "B", "column binary format"}, {"image.crd", "I", "card image format"}};
    for (const auto& d : decks) {
        SCOPED_TRACE(std::string(d.file) + " -" + d.switches);
        ASSERT_EQ(attach(deck_dir() + d.file, d.switches), SCPE_OK);
        EXPECT_TRUE(unit().flags & UNIT_READ_ONLY) << "decks are attached read-only";
        EXPECT_EQ(show_mod("FORMAT"), d.format);
        for (const auto& card : want) {
            Card c = read_card(true);
            ASSERT_TRUE(c.done);
            EXPECT_EQ(c.punches, card);
        }
        Card eof = read_card(true);
        ASSERT_FALSE(eof.punches.empty());
        EXPECT_EQ(eof.punches[0], rows("12-11-0-1-6-7-8-9")) << "the end-of-file card";
        cr_dev.detach(&unit());
    }
}

TEST_F(CrTest, DamagedDecksEndLikeAnEmptyHopper) {
    // A bad header ends the deck (the end-of-file card follows); a file
    // that ends inside a card is a file error: no end-of-file card.
    const struct {
        const char* name;
        std::string bytes;
        const char* switches;
        bool eof_card;
    } decks[] = {
        {"header without bit 7", std::string("H80") + "\x80\x00\x80", "", true},
        {"short header", std::string("H80") + "\x80\x80", "", true},
        {"short card", std::string("H80") + "\x80\x80\x80" + std::string(10, '\x01'), "", false},
        {"odd byte", std::string(81, '\x01'), "B", false},
    };
    for (const auto& d : decks) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(attach(write_deck("bad", d.bytes), d.switches), SCPE_OK);
        if (d.eof_card) {
            Card eof = read_card(true);
            ASSERT_TRUE(eof.done);
            EXPECT_EQ(eof.punches[0], rows("12-11-0-1-6-7-8-9"));
        }
        Card c = read_card(true);
        EXPECT_FALSE(c.done);
        EXPECT_EQ(c.crs & (ERR | SUPPLY | OFFLINE), ERR | SUPPLY | OFFLINE);
        cr_dev.detach(&unit());
    }
}

TEST_F(CrTest, FormatByExtensionHeaderAndSwitch) {
    const std::string h80 = std::string("H80") + "\x80\x80\x80" + std::string(120, '\0');
    const struct {
        const char* name;
        std::string bytes;
        const char* switches;
        const char* format;
        const char* first;  // first column as ASCII, for ASCII decks
    } rows_[] = {
        {"DECK.txt", h80, "", "ASCII format", "H"},
        {"deck.dat", h80, "", "card image format", nullptr},
        {"plain.dat", "HELLO\n", "I", "ASCII format", "H"},
        {"cbn.dat", "CBN", "", "column binary format", nullptr},
        {"x.TXT", "ABC", "B", "column binary format", nullptr},
    };
    for (const auto& r : rows_) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(attach(write_deck(r.name, r.bytes), r.switches), SCPE_OK);
        EXPECT_EQ(show_mod("FORMAT"), r.format);
        if (r.first != nullptr) {
            Card c = read_card(true);
            EXPECT_EQ(c.ascii.substr(0, 1), r.first);
        }
        cr_dev.detach(&unit());
        EXPECT_EQ(show_mod("FORMAT"), "unknown format");
    }
    sim_switch_word = SWMASK('X');
    EXPECT_EQ(cr_dev.attach(&unit(), write_deck("x", "A").c_str()), SCPE_INVSW);
    sim_switch_word = 0;
}

// Polling with IE clear: the reader moves on after TIME by itself; a
// program that does not take a column in time gets a timing error.
TEST_F(CrTest, PollingTimingErrorAndEject) {
    ASSERT_EQ(attach(write_deck("p", "ABCDEF\nGH\n"), "A"), SCPE_OK);
    wr(CRS, READ);
    ASSERT_TRUE(run_until([] { return (rd(CRS) & COLRDY) != 0; }));
    EXPECT_EQ(rd(CRB1), rows("12-1"));
    ASSERT_TRUE(run_until([] { return (rd(CRS) & COLRDY) != 0; }, 2)) << "column 2 without any acknowledge";
    EXPECT_EQ(rd(CRS) & TIMERR, 0);
    ASSERT_EQ(next_events(), SCPE_OK);  // column 3 arrives with column 2 not taken
    EXPECT_EQ(rd(CRS) & (ERR | TIMERR), ERR | TIMERR);
    EXPECT_EQ(rd(CRB1), rows("12-3"));
    // Eject: the rest of the card goes by without column ready or interrupts.
    wr(CRS, EJECT | IE);
    acknowledge(cr_dev);
    ASSERT_TRUE(run_until([] { return (rd(CRS) & CARDDONE) != 0; }, 200));
    EXPECT_EQ(rd(CRS) & COLRDY, 0);
    Card next = read_card(false);
    ASSERT_TRUE(next.done);
    EXPECT_EQ(next.ascii.substr(0, 2), "GH");
}

TEST_F(CrTest, Buttons) {
    ASSERT_EQ(attach(write_deck("b", "AB\nCD\n"), "A"), SCPE_OK);
    // RESET while a card is being read changes nothing.
    wr(CRS, READ);
    ASSERT_TRUE(run_until([] { return (rd(CRS) & COLRDY) != 0; }));
    const int32_t busy = rd(CRS);
    EXPECT_EQ(set_mod("RESET", nullptr), SCPE_OK);
    EXPECT_EQ(rd(CRS), busy);
    ASSERT_TRUE(read_card(false).done);  // the rest of it
    // STOP: offline with ERR; reads are refused until RESET.
    EXPECT_EQ(set_mod("STOP", nullptr), SCPE_OK);
    EXPECT_EQ(rd(CRS) & (ERR | OFFLINE | ONLINE), ERR | OFFLINE);
    EXPECT_FALSE(read_card(false).done);
    EXPECT_EQ(set_mod("RESET", nullptr), SCPE_OK);
    EXPECT_EQ(rd(CRS) & (ERR | OFFLINE | ONLINE), ONLINE);
    Card c = read_card(false);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.ascii.substr(0, 2), "CD");
    // Detach, attach again: offline until the RESET button.
    cr_dev.detach(&unit());
    sim_switch_word = SWMASK('A');
    ASSERT_EQ(cr_dev.attach(&unit(), write_deck("b2", "EF\n").c_str()), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_TRUE(rd(CRS) & OFFLINE);
    EXPECT_EQ(set_mod("RESET", nullptr), SCPE_OK);
    EXPECT_EQ(read_card(false).ascii.substr(0, 2), "EF");
}

TEST_F(CrTest, RateAndTranslation) {
    const struct {
        const char* text;
        t_stat status;
        int32_t time;
    } rates[] = {{"DEFAULT", SCPE_OK, 2631}, {"200", SCPE_OK, 3750}, {"1200", SCPE_OK, 625},
                 {"199", SCPE_ARG, 625},     {"1201", SCPE_ARG, 625}, {nullptr, SCPE_MISVAL, 625},
                 {"DEFAULT", SCPE_OK, 2631}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.text ? r.text : "(none)");
        EXPECT_EQ(set_mod("RATE", r.text), r.status);
        EXPECT_EQ(unit().delay, r.time);
    }
    EXPECT_EQ(show_mod("RATE"), "285 cards per minute");
    const struct {
        const char* set;
        t_stat status;
        const char* shown;
    } trans[] = {{"DEFAULT", SCPE_OK, "translation=029"}, {"026DEC", SCPE_OK, "translation=026"},
                 {"EBCDIC", SCPE_OK, "translation=EBCDIC"}, {"ebcdic", SCPE_ARG, "translation=EBCDIC"},
                 {nullptr, SCPE_MISVAL, "translation=EBCDIC"}, {"029DECASCII", SCPE_OK, "translation=029DECASCII"}};
    for (const auto& t : trans) {
        EXPECT_EQ(set_mod("TRANSLATION", t.set), t.status);
        EXPECT_EQ(show_mod("TRANSLATION"), t.shown);
    }
}

// The punch-to-ASCII table: where two characters share a punch the later
// code wins (12-1 reads back as "a", a lone 12 as "{").
TEST_F(CrTest, ImageDeckAsciiTakesTheLaterCode) {
    auto pair = [](int a, int b) {
        return std::string{static_cast<char>(a >> 4), static_cast<char>(((a & 0xF) << 4) | (b >> 8)),
                           static_cast<char>(b & 0xFF)};
    };
    std::string deck = std::string("H80") + "\x80\x80\x80" + pair(rows("12-1"), rows("12"));
    for (int i = 1; i < 40; i++) deck += pair(0, 0);
    ASSERT_EQ(attach(write_deck("img", deck)), SCPE_OK);
    Card c = read_card(true);
    EXPECT_EQ(c.ascii.substr(0, 3), "a{ ");
}

}  // namespace
