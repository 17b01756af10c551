// Host console layer: the terminal of standard input switched between
// command mode and run mode, non-blocking key polls, console output with
// escape sequences gathered into one write, the interrupt key, and the
// character conversions of the terminal modes.
//
// Run mode on this host: no canonical input, no echo, no input translation
// or flow control, reads that never wait; the interrupt key (Ctrl-C) stays a
// signal and sets the stop request. Suspend and quit keys reach the machine.
// The terminal settings found at start-up are put back when a run ends, at
// exit, and on every signal that ends the program (hang-up, termination and
// the fatal ones).
//
// The thread priority is left alone: an unprivileged process could lower it
// around a run but never raise it back, so repeated runs would ratchet it
// down.
#include "scp.h"
#include "sim_absent.h"
#include "sim_con_telnet.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int32_t sim_int_char = 005;
int32_t sim_brk_char = 0;
int32_t sim_del_char = 010;
uint32_t sim_tt_pchar = 0x00002780;

UNIT sim_con_units[2] = {
    UDATA(sim_con_poll_svc, UNIT_ATTACHABLE, 0),
    UDATA(sim_con_flush_svc, UNIT_DISABLED, 0),
};

namespace {

// Terminal state. The saved settings are written once at start-up, before
// any handler that reads them is installed.
int tty_state = -1;               // -1 undetermined, 0 not a terminal, 1 terminal
struct termios tty_cmd_mode;      // as found at start-up
volatile sig_atomic_t tty_raw = 0;  // run mode is in force
bool tty_initialised = false;

// Escape-sequence buffer of the host console writer.
char esc_buffer[32];
size_t esc_count = 0;
bool bel_written = false;
uint32_t bel_last_ms = 0;

void con_debug(uint32_t mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void con_debug(uint32_t mask, const char* fmt, ...) {
    if (!sim_debug_stream) return;
    DEVICE* dptr = sim_dev_of_unit(&sim_con_units[0]);
    if (!sim_dbg_enabled(mask, dptr)) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, dptr, nullptr, fmt, args);
    va_end(args);
}

void restore_tty() {
    if (tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tty_cmd_mode);
        tty_raw = 0;
    }
}

void on_interrupt(int) { sim_stop_request = 1; }

// Signals that end the program: the terminal is put back first, then the
// signal takes its default action (the handler was reset on entry).
void on_fatal_signal(int sig) {
    restore_tty();
    raise(sig);
}

void install(int sig, void (*handler)(int), int flags, bool only_over_default) {
    struct sigaction old;
    if (only_over_default && sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL)
        return;  // somebody else (a sanitizer, the run) already handles it
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void write_out(const char* data, size_t length) {
    std::fwrite(data, 1, length, stdout);
    std::fflush(stdout);
}

void flush_escape() {
    if (esc_count) write_out(esc_buffer, esc_count);
    esc_count = 0;
}

void at_exit_restore() {
    flush_escape();
    restore_tty();
}

// The host console writer: one character.
void con_write(int32_t c) {
    const uint8_t ch = static_cast<uint8_t>(c);
    if (ch == 0 || ch == 0x7F) return;
    if (ch == 7) {
        const uint32_t now = sim_os_msec();
        if (bel_written && now - bel_last_ms <= 500) return;
        bel_written = true;
        bel_last_ms = now;
        const char bel = 7;
        write_out(&bel, 1);
        return;
    }
    if (ch == 0x1B || ch == 0x9B) {
        flush_escape();
        sim_cancel(&sim_con_units[1]);
        esc_buffer[esc_count++] = static_cast<char>(ch);
        sim_activate_after(&sim_con_units[1], 8000);
        return;
    }
    if (esc_count > 0 && esc_count < sizeof esc_buffer) {
        esc_buffer[esc_count++] = static_cast<char>(ch);
        return;
    }
    if (esc_count == sizeof esc_buffer) flush_escape();
    const char out = static_cast<char>(ch);
    write_out(&out, 1);
}

// Parity of a byte: nibble parities from the pattern 0x6996 (bit n is the
// parity of nibble n), held in bits 8-23 of the constant.
int byte_parity(int32_t c) {
    constexpr uint32_t pattern = 0x699600;
    return ((pattern >> (8 + (c & 0xF))) ^ (pattern >> (8 + ((c >> 4) & 0xF)))) & 1;
}

}  // namespace

bool sim_ttisatty() {
    if (tty_state < 0) {
        struct termios t;
        tty_state = (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &t) == 0) ? 1 : 0;
    }
    return tty_state == 1;
}

t_stat sim_ttinit() {
    con_debug(CON_DBG_TRC, "sim_os_ttinit()\n");
    restore_tty();
    tty_state = -1;  // asked afresh: standard input may have been replaced
    sim_con_telnet_init();
    if (sim_ttisatty() && tcgetattr(STDIN_FILENO, &tty_cmd_mode) != 0) tty_state = 0;
    if (!tty_initialised) {
        tty_initialised = true;
        std::atexit(at_exit_restore);
    }
    install(SIGINT, on_interrupt, 0, false);
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT})
        install(sig, on_fatal_signal, SA_RESETHAND, false);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        install(sig, on_fatal_signal, SA_RESETHAND, true);
    return SCPE_OK;
}

t_stat sim_os_ttrun() {
    con_debug(CON_DBG_TRC, "sim_os_ttrun()\n");
    if (!sim_ttisatty() || tty_raw) return SCPE_OK;
    struct termios run_mode;
    if (tcgetattr(STDIN_FILENO, &run_mode) != 0) {
        sim_print_all("GetConsoleMode() error: 0x%X\n", static_cast<unsigned>(errno));
        return SCPE_TTYERR;
    }
    run_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    run_mode.c_lflag |= ISIG;
    run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
    run_mode.c_cc[VMIN] = 0;
    run_mode.c_cc[VTIME] = 0;
    run_mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    run_mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    tty_raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &run_mode) != 0) {
        tty_raw = 0;
        sim_print_all("SetConsoleMode() error: 0x%X\n", static_cast<unsigned>(errno));
        return SCPE_TTYERR;
    }
    if (sim_log_stream) std::fflush(sim_log_stream);
    return SCPE_OK;
}

t_stat sim_os_ttcmd() {
    con_debug(CON_DBG_TRC, "sim_os_ttcmd() - BSDTTY\n");
    if (sim_log_stream) std::fflush(sim_log_stream);
    if (!tty_raw) return SCPE_OK;
    tty_raw = 0;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &tty_cmd_mode) != 0) return SCPE_TTYERR;
    return SCPE_OK;
}

t_stat sim_ttrun() { return sim_os_ttrun(); }

t_stat sim_ttcmd() {
    // An escape sequence still gathering is written now, not at the next run.
    sim_cancel(&sim_con_units[1]);
    flush_escape();
    return sim_os_ttcmd();
}

t_stat sim_os_poll_kbd() {
    con_debug(CON_DBG_TRC, "sim_os_poll_kbd()\n");
    if (!sim_ttisatty()) return 0;
    for (;;) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&pfd, 1, 0);
        if (ready < 0) return errno == EINTR ? 0 : SCPE_TTYERR;
        if (ready == 0 || !(pfd.revents & POLLIN)) return 0;
        unsigned char byte;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : SCPE_TTYERR;
        if (n == 0) return 0;
        if (byte == 0xFF) continue;
        int32_t c = byte;
        if ((c & 0x7F) == sim_del_char) c = 0x7F;
        if ((c & 0x7F) == sim_int_char) return SCPE_STOP;
        if (sim_brk_char && (c & 0x7F) == sim_brk_char) return STATUS_BREAK;
        return c | STATUS_CHAR;
    }
}

t_stat sim_poll_kbd() {
    // SEND input comes first; while it waits for its time, keys wait too.
    t_stat injected = 0;
    if (sim_send_next_byte(&sim_con_send, &injected)) return injected;
    TMLN* lp = &sim_con_ldsc;
    if (!sim_rem_master_mode) {
        if (lp->rx_speed != 0 && lp->rxnexttime > sim_elapsed_time()) return 0;
        t_stat c = 0;
        if (sim_ttisatty()) {
            c = sim_os_poll_kbd();
            if (c == SCPE_STOP) {
                sim_stop_request = 1;
                return 0;
            }
        }
        if (!sim_con_is_telnet() && !sim_con_is_serial()) {
            if (c == 0) return 0;
            if (lp->rx_speed != 0)
                lp->rxnexttime = std::floor(sim_elapsed_time() + lp->rx_delay * tmxr_inst_per_sec() / 1000000.0);
            if (c & STATUS_CHAR) {
                const int ch = c & 0xFF;
                con_debug(CON_DBG_RCV, "sim_poll_kbd() returning: '%c' (0x%02X)\n",
                          (ch >= 0x20 && ch < 0x7F) ? ch : '.', ch);
            }
            return c;
        }
        // The console is on the line: keys other than WRU are dropped.
        if (!sim_con_connected()) {
            if (!lp->buffered) return SCPE_LOST;
            if (tmxr_poll_conn(&sim_con_tmxr) < 0) return 0;
            lp->receive_enabled = 1;
        }
    }
    tmxr_poll_rx(&sim_con_tmxr);
    const int32_t c = tmxr_getc_ln(lp);
    if (!(c & LINE_CHAR_VALID)) return 0;
    return (c & (STATUS_BREAK | 0xFF)) | STATUS_CHAR;
}

t_stat sim_putchar(int32_t c) {
    sim_expect_match(&sim_con_expect, c);
    if (sim_con_is_telnet() || sim_con_is_serial()) {
        TMLN* lp = &sim_con_ldsc;
        if (!sim_con_connected()) {
            if (!lp->buffered) return SCPE_LOST;
            if (tmxr_poll_conn(&sim_con_tmxr) >= 0) lp->receive_enabled = 1;
        }
        const t_stat r = tmxr_putc_ln(lp, c);
        tmxr_poll_tx(&sim_con_tmxr);
        return r;
    }
    if (sim_log_stream) std::fputc(c & 0xFF, sim_log_stream);
    const int ch = c & 0xFF;
    con_debug(CON_DBG_XMT, "sim_putchar('%c' (0x%02X)\n", (ch >= 0x20 && ch < 0x7F) ? ch : '.', ch);
    con_write(c);
    return SCPE_OK;
}

t_stat sim_con_flush_svc(UNIT*) {
    flush_escape();
    return SCPE_OK;
}

int32_t sim_tt_input_convert(int32_t c, uint32_t mode) {
    const uint32_t md = mode & TT_MODE_MASK;
    if (md == TT_MODE_8B) return c & 0xFF;
    c &= 0x7F;
    if (md == TT_MODE_UC) {
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (mode & TT_MODE_KSR) c |= 0x80;
    }
    switch (mode & TT_PAR_MASK) {
    case TT_PAR_MARK: c |= 0x80; break;
    case TT_PAR_EVEN:
        if (byte_parity(c)) c |= 0x80;
        break;
    case TT_PAR_ODD:
        if (!byte_parity(c)) c |= 0x80;
        break;
    default: break;
    }
    return c;
}

int32_t sim_tt_output_convert(int32_t c, uint32_t mode) {
    const uint32_t md = mode & TT_MODE_MASK;
    if (md == TT_MODE_8B) return c & 0xFF;
    c &= 0x7F;
    if (md == TT_MODE_7B) return c;
    if (md == TT_MODE_UC) {
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if ((mode & TT_MODE_KSR) && c >= 96) return -1;
    }
    if (md == TT_MODE_UC || md == TT_MODE_7P) {
        if (c == 0x7F) return -1;
        if (c < 0x20 && !((sim_tt_pchar >> c) & 1)) return -1;
    }
    return c;
}
