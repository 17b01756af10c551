// LPT: an LP11 line printer controller.
//
// Registers: CSR (ERR bit 15, DONE bit 7, IE bit 6; the program writes IE
// only) and the data buffer (7 bits), at 0777514 with vector 0200 unless
// autoconfiguration or SET ADDRESS/VECTOR moves them. One request at BR4.
// One unit, attached to a host file: every character written to the data
// buffer is appended to it. The unit is sequential, so a deposit into POS
// backs up or advances the printer before the next run.
// Output is buffered; the stream is flushed at each line end (LF, FF, CR)
// and whenever the simulation stops, so a host write error (a full disk) is
// reported there, with the run stopped, rather than at some later write.
// Not modelled: the printer's own character set, column counting and paper
// motion; a character goes to the file as it is.
#include "sim_defs.h"

#include <cerrno>
#include <cstring>

#include "pdp11_io.h"
#include "scp.h"
#include "sim_attach.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_fio.h"
#include "sim_print.h"

namespace {

constexpr int32_t CSR_ERR = 0x8000;
constexpr int32_t CSR_DONE = 0x80;
constexpr int32_t CSR_IE = 0x40;
constexpr int32_t CSR_READ = CSR_ERR | CSR_DONE | CSR_IE;
constexpr int32_t LPT_SLOT = 0;  // BR4, bit 0

int32_t lpt_csr;
int32_t lpt_stopioe;

t_stat lpt_rd(int32_t* data, int32_t pa, int32_t access);
t_stat lpt_wr(int32_t data, int32_t pa, int32_t access);
t_stat lpt_svc(UNIT* uptr);

BUSINFO lpt_dib = {
    .base = 0, .length = 4, .rd = lpt_rd, .wr = lpt_wr, .vec_count = 1, .int_slot = LPT_SLOT,
    .vector = 0, .ack = {}, .ctrl_length = 0, .ctrl_count = 0, .device = nullptr,
};

UNIT lpt_unit = [] {
    UNIT u = UDATA(lpt_svc, UNIT_SEQUENTIAL | UNIT_ATTACHABLE, 0);
    u.delay = 100;
    return u;
}();

void lpt_request() { ubus_set_int(LPT_SLOT); }
void lpt_withdraw() { ubus_clr_int(LPT_SLOT); }
bool lpt_line_end(int32_t c) { return c == '\n' || c == '\f' || c == '\r'; }

// A host write error: reported on standard error and on the console and
// log, the stream made usable again; ERR stays set.
t_stat lpt_io_error(UNIT* uptr, int code) {
    errno = code;
    std::perror("LPT I/O error");
    sim_print_all("%s: %s\n", "LPT I/O error", sim_os_error_text(code));
    std::clearerr(uptr->file);
    lpt_csr |= CSR_ERR;
    return SCPE_IOERR;
}

// Pushes buffered output to the file; on failure reports it.
t_stat lpt_flush_file(UNIT* uptr) {
    if (std::fflush(uptr->file) != 0 || std::ferror(uptr->file)) return lpt_io_error(uptr, errno);
    return SCPE_OK;
}

// At every stop of the simulation.
void lpt_flush_hook(UNIT* uptr) {
    if ((uptr->flags & UNIT_ATTACHED) && uptr->file != nullptr) lpt_flush_file(uptr);
}

t_stat lpt_rd(int32_t* data, int32_t pa, int32_t) {
    if ((pa & 2) == 0)
        *data = lpt_csr & CSR_READ;
    else
        *data = lpt_unit.data_word;
    return SCPE_OK;
}

t_stat lpt_wr(int32_t data, int32_t pa, int32_t access) {
    if ((pa & 2) == 0) {
        if (access == BUS_WRITE_BYTE && (pa & 1)) return SCPE_OK;
        if ((data & CSR_IE) == 0)
            lpt_withdraw();
        else if ((lpt_csr & (CSR_DONE | CSR_IE)) == CSR_DONE)
            lpt_request();
        lpt_csr = (lpt_csr & ~CSR_IE) | (data & CSR_IE);
        return SCPE_OK;
    }
    // The odd byte leaves BUF as it was: the previous character prints again.
    if ((pa & 1) == 0) lpt_unit.data_word = data & 0x7F;
    lpt_csr &= ~CSR_DONE;
    lpt_withdraw();
    sim_activate(&lpt_unit, lpt_line_end(lpt_unit.data_word) ? lpt_unit.delay : 0);
    return SCPE_OK;
}

t_stat lpt_svc(UNIT* uptr) {
    lpt_csr |= CSR_ERR | CSR_DONE;
    if (lpt_csr & CSR_IE) lpt_request();
    if ((uptr->flags & UNIT_ATTACHED) == 0) return lpt_stopioe ? SCPE_UNATT : SCPE_OK;
    const int32_t c = uptr->data_word & 0x7F;
    std::fprintf(uptr->file, "%c", c);
    if (!std::ferror(uptr->file) && lpt_line_end(c)) {
        const t_stat r = lpt_flush_file(uptr);
        if (r != SCPE_OK) return r;
    }
    const off_t where = ftello(uptr->file);
    if (where >= 0) uptr->pos = static_cast<uint64_t>(where);
    if (std::ferror(uptr->file)) return lpt_io_error(uptr, errno);
    lpt_csr &= ~CSR_ERR;
    return SCPE_OK;
}

t_stat lpt_reset(DEVICE*) {
    lpt_unit.data_word = 0;
    lpt_withdraw();
    lpt_csr = (lpt_unit.flags & UNIT_ATTACHED) ? CSR_DONE : CSR_DONE | CSR_ERR;
    sim_cancel(&lpt_unit);
    return ubus_autoconfigure("LPT", 1);
}

t_stat lpt_attach(UNIT* uptr, const char* name) {
    lpt_csr &= ~CSR_ERR;
    const t_stat r = sim_attach_file(uptr, name);
    if ((uptr->flags & UNIT_ATTACHED) == 0)
        lpt_csr |= CSR_ERR;
    else
        uptr->flush_hook = lpt_flush_hook;
    return r;
}

t_stat lpt_detach(UNIT* uptr) {
    lpt_csr |= CSR_ERR;
    if ((uptr->flags & UNIT_ATTACHED) && uptr->file != nullptr) lpt_flush_file(uptr);
    uptr->flush_hook = nullptr;
    return sim_detach_file(uptr);
}

t_stat lpt_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fputs("Line Printer (LPT)\n\n"
               "The line printer (LPT) writes data to a disk file.  The POS register specifies\n"
               "the number of the next data item to be written.  Thus, by changing POS, the\n"
               "user can backspace or advance the printer.\n",
               st);
    help_dev_set(st, dptr, true);
    help_dev_show(st, dptr, true);
    help_dev_registers(st, dptr, true);
    std::fputs("\nError handling is as follows:\n\n"
               "    error         STOP_IOE   processed as\n"
               "    not attached  1          out of paper\n"
               "                  0          disk not ready\n\n"
               "    OS I/O error  x          report error and stop\n",
               st);
    return SCPE_OK;
}

const char* lpt_description(DEVICE*) { return "LP11 line printer"; }

REGISTER lpt_registers[] = {
    HRDATA("BUF", &lpt_unit.data_word, 8, nullptr),
    HRDATA("CSR", &lpt_csr, 16, nullptr),
    FLDATA("INT", &ubus_int_req[0], LPT_SLOT, nullptr),
    FLDATA("ERR", &lpt_csr, 15, nullptr),
    FLDATA("DONE", &lpt_csr, 7, nullptr),
    FLDATA("IE", &lpt_csr, 6, nullptr),
    REGDATA("POS", &lpt_unit.pos, 10, 64, 0, 1, nullptr, FMT_NO_FILL),
    REGDATA("TIME", &lpt_unit.delay, 10, 24, 0, 1, nullptr, FMT_NO_FILL),
    FLDATA("STOP_IOE", &lpt_stopioe, 0, nullptr),
    REGDATA("DEVADDR", &lpt_dib.base, 16, 32, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REGDATA("DEVVEC", &lpt_dib.vector, 16, 16, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

MODIFIER lpt_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 4, "ADDRESS", "ADDRESS", ubus_set_address,
     ubus_show_address, nullptr, "Bus address"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector, ubus_show_vector,
     nullptr, "Interrupt vector"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

DEVICE lpt_dev = {
    .name = "LPT", .units = &lpt_unit, .registers = lpt_registers, .modifiers = lpt_modifiers,
    .unit_count = 1, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = lpt_reset, .boot = nullptr, .attach = lpt_attach, .detach = lpt_detach,
    .context = &lpt_dib, .flags = DEVICE_UNIBUS | DEVICE_CAN_DISABLE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = lpt_help, .attach_help = nullptr,
    .help_context = nullptr, .description = lpt_description, .break_types = nullptr,
};
