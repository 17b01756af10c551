// The VAX 8200 system board: the machine's identity and device list, the
// pending interrupt level and its vector, the board's processor registers,
// the machine check and its frame, the physical address map outside memory
// (the sixteen BI node windows and the board's local registers), the BI
// node tables, and the BI device.
//
// BI device: no units of its own use; registers NREQ14-NREQ17 (node request
// words), WCSA and WCSD (control-store address and data, IPR 44 and 46). Its
// reset installs the machine's BOOT command.
//
// Only processor 0 executes; the per-processor words have a slot for the
// second KA820 node, which answers on the BI but never runs.
#include "vax_defs.h"

#include "scp.h"
#include "vax_exc.h"
#include "vax_sys.h"
#include "vax_uba.h"

#include "pdp11_rq.h"

#include <algorithm>
#include <bit>

// ---------------------------------------------------------------------------
// Identity and the device list

const char* machine_name = "ZAR820";
int32_t machine_examine_max = 60;
int32_t machine_poll_interval = 5000;

// Room for the machine's 33 devices; the rows that exist, in the board's
// order: CPU, TLB, BI, KA0, KA1, MCTL0, MCTL1, UBA, TODR, TMR, TTI, TTO, CS,
// TC, TDC, DZ, VH, CR, LPT, RL, HK, RK, RQ, RQB, RQC, RQD, RY, TS, TQ, XU,
// XUB, DMC, CH.
extern DEVICE tc_dev, tdc_dev, cr_dev, lpt_dev;
extern DEVICE rl_dev, hk_dev, rk_dev, ry_dev;
extern DEVICE dz_dev, vh_dev;
extern DEVICE dmc_dev, ch_dev;
extern DEVICE ts_dev, tq_dev;
extern DEVICE xu_dev, xub_dev;
DEVICE* machine_device_list[34] = {
    &cpu_dev,
    &tlb_dev,
    &bi_dev,
    &ka0_dev,
    &ka1_dev,
    &mctl0_dev,
    &mctl1_dev,
    &uba_dev,
    &todr_dev,
    &tmr_dev,
    &tti_dev,
    &tto_dev,
    &cs_dev,
    &tc_dev,
    &tdc_dev,
    &dz_dev,
    &vh_dev,
    &cr_dev,
    &lpt_dev,
    &rl_dev,
    &hk_dev,
    &rk_dev,
    &rq_dev,
    &rqb_dev,
    &rqc_dev,
    &rqd_dev,
    &ry_dev,
    &ts_dev,
    &tq_dev,
    &xu_dev,
    &xub_dev,
    &dmc_dev,
    &ch_dev,
    nullptr,
};

namespace {

void sys_machine_init() { sim_save_image_name = "ZAR820"; }

}  // namespace

void (*machine_init_hook)() = sys_machine_init;

// ---------------------------------------------------------------------------
// Board state

int32_t sys_cur_cpu;
int32_t sys_model;
int32_t tmr_int;
int32_t tti_int;
int32_t tto_int;
int32_t rxcd_int;
int32_t sys_ipir;
int32_t fl_int;
int32_t nexus_req[4];
int32_t sys_mchk_active[SYS_CPU_COUNT];
BUS_READ_ROUTINE nexus_rd_table[SYS_NODES];
BUS_WRITE_ROUTINE nexus_wr_table[SYS_NODES];

namespace {

int32_t sys_wcsa;  // WCSA
int32_t sys_wcsd;  // WCSD

constexpr int32_t WCSA_MASK = 0x3FFFFF;
constexpr int32_t SYSID_8200 = 0x05282A14;
constexpr int32_t SYSID_8250 = 0x05A82A14;

constexpr int32_t SCB_MCHK = 0x04;
constexpr int32_t SCB_CRD = 0x54;
constexpr int32_t SCB_RXCD = 0x58;
constexpr int32_t SCB_IPIR = 0x80;
constexpr int32_t SCB_TIMER = 0xC0;
constexpr int32_t SCB_FLOPPY = 0xF0;
constexpr int32_t SCB_TTI = 0xF8;
constexpr int32_t SCB_TTO = 0xFC;

constexpr int32_t MCHK_BI_PARAM = 0x10;  // parameter of a BI window failure
constexpr int32_t NREQ_UBA = 1 << SYS_UBA_NODE;

// The board's local registers, searched in order.
struct IOREG_ROW {
    uint32_t low;
    uint32_t high;  // exclusive
    int32_t (*rd)(uint32_t pa);
    void (*wr)(uint32_t pa, int32_t value, int32_t len);
};

const IOREG_ROW sys_ioreg_table[] = {
    {0x200B8000, 0x200D8000, wtc_rd, wtc_wr},
    {0x20088000, 0x20088004, pcsr_rd, pcsr_wr},
    {0x200B0000, 0x200B0020, fl_rd, fl_wr},
    {0, 0, nullptr, nullptr},
};

}  // namespace

t_stat sys_set_model(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    if (std::strcmp(text, "8200") == 0)
        sys_model = 0;
    else if (std::strcmp(text, "8250") == 0)
        sys_model = 1;
    else
        return SCPE_ARG;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Interrupt level and vector

int32_t sys_intr_level() {
    if (HLTPIN) return 0x1F;
    int32_t ipl = psl_ipl(PSL);
    int32_t p = sys_cur_cpu;
    if (ipl < 0x1A && CRDERR) return 0x1A;
    if (ipl < 0x18 && tmr_int) return 0x18;
    uba_fold_requests();
    for (int32_t level = 0x17; level >= 0x14; level--) {
        if (ipl >= level) return 0;
        if (nexus_req[level - 0x14]) return level;
    }
    if (rxcd_int || (sys_ipir & (1 << p)) || fl_int || (tti_int && p == 0) || (tto_int & (1 << p)))
        return 0x14;
    if (ipl < 0xF) {
        for (int32_t level = 0xF; level > ipl; level--)
            if (SISR & (1 << level)) return level;
    }
    return 0;
}

int32_t sys_intr_vector(int32_t level) {
    int32_t p = sys_cur_cpu;
    switch (level) {
    case 0x1A:
        CRDERR = 0;
        return SCB_CRD;
    case 0x18:
        tmr_int &= ~(1 << p);
        return SCB_TIMER;
    case 0x14: case 0x15: case 0x16: case 0x17: {
        int32_t& word = nexus_req[level - 0x14];
        if (word & NREQ_UBA) {
            word &= ~NREQ_UBA;
            return uba_intr_vector(level - 0x14);
        }
        if (word & 0xFFFF) {
            int32_t n = std::countr_zero(static_cast<uint32_t>(word & 0xFFFF));
            word &= ~(1 << n);
            return ((level - 0x10) * 16 + n) * 4;
        }
        if (level == 0x14) {
            if (rxcd_int) {
                rxcd_int = 0;
                return SCB_RXCD;
            }
            if (sys_ipir & (1 << p)) {
                sys_ipir &= ~(1 << p);
                return SCB_IPIR;
            }
            if (fl_int) {
                fl_int = 0;
                return SCB_FLOPPY;
            }
            if (tti_int && p == 0) {
                tti_int = 0;
                return SCB_TTI;
            }
            if (tto_int & (1 << p)) {
                tto_int = 0;
                return SCB_TTO;
            }
        }
        return 0;  // passive release
    }
    default:
        cpu_abort(STOP_UIPL);
    }
}

// ---------------------------------------------------------------------------
// Board processor registers

int32_t sys_ipr_rd(int32_t ipr) {
    int32_t p = sys_cur_cpu;
    switch (ipr) {
    case 24: return iccs_rd();
    case 25: return nicr_rd();
    case 26: return icr_rd();
    case 27: return todr_rd();
    case 32: return p == 0 ? (tti_csr & 0xC0) : 0;
    case 33: return p == 0 ? rxdb_rd() : 0;
    case 34: return tto_csr[p] & 0xC0;
    case 36: case 37: case 40: return 0;
    case 44: return sys_wcsa & WCSA_MASK;
    case 45: return 0xFF;
    case 62: return sys_model ? SYSID_8250 : SYSID_8200;
    case 80: case 84: case 88: return 0;
    case 81: case 85: case 89: return 0;
    case 82: case 86: case 90: return 0x80;
    case 92: return rxcd_rd();
    case 94: return p;
    default: cpu_reserved_operand();
    }
}

void sys_ipr_wr(int32_t ipr, int32_t value) {
    int32_t p = sys_cur_cpu;
    switch (ipr) {
    case 22: sys_ipir = value; break;
    case 24: iccs_wr(value); break;
    case 25: nicr_wr(value); break;
    case 27: todr_wr(value); break;
    case 32: if (p == 0) rxcs_wr(value); break;
    case 34: txcs_wr(value); break;
    case 35: txdb_wr(value); break;
    case 36: case 37: case 40: break;
    case 38: sys_mchk_active[p] = 0; break;
    case 44: sys_wcsa = value & WCSA_MASK; break;
    case 46: sys_wcsd = value; break;
    case 80: case 84: case 88: break;
    case 82: case 86: case 90: break;
    case 83: case 87: case 91: case 93: case 95: break;
    case 92: rxcd_wr(value); break;
    default: cpu_reserved_operand();
    }
}

// ---------------------------------------------------------------------------
// Physical space outside memory and the Unibus window

int32_t sys_ioreg_rd(uint32_t pa, int32_t len) {
    if (pa >= SYS_BI_BASE && pa < SYS_BI_END) {
        int32_t node = static_cast<int32_t>((pa >> 13) & 0xF);
        int32_t value = static_cast<int32_t>(pa);
        BUS_READ_ROUTINE rd = nexus_rd_table[node];
        if (rd == nullptr || rd(&value, static_cast<int32_t>(pa), len) != 0) {
            cpu_fault_p1 = MCHK_BI_PARAM;
            cpu_abort(ABORT_MCHK);
        }
        cpu_eval_trpirq();
        return value;
    }
    for (const IOREG_ROW* row = sys_ioreg_table; row->low != 0; ++row)
        if (pa >= row->low && pa < row->high && row->rd != nullptr) return row->rd(pa);
    return 0;
}

void sys_ioreg_wr(uint32_t pa, int32_t value, int32_t len) {
    if (pa >= SYS_BI_BASE && pa < SYS_BI_END) {
        int32_t node = static_cast<int32_t>((pa >> 13) & 0xF);
        BUS_WRITE_ROUTINE wr = nexus_wr_table[node];
        if (wr != nullptr && wr(value, static_cast<int32_t>(pa), len) == 0) {
            cpu_eval_trpirq();
            return;
        }
    }
    for (const IOREG_ROW* row = sys_ioreg_table; row->low != 0; ++row) {
        if (pa >= row->low && pa < row->high && row->wr != nullptr) {
            row->wr(pa, value, len);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Machine check

int32_t sys_mchk(int32_t cc) {
    int32_t p = sys_cur_cpu;
    if (sys_mchk_active[p]) cpu_abort(STOP_INIE);
    sys_mchk_active[p] = 1;
    int32_t param = cpu_fault_p1;
    int32_t address = mchk_addr;  // delivery's own stack writes move it
    // The recovery point has put PC back at the failing instruction; the
    // frame records that, not the handler's address.
    int32_t failing_pc = PC;
    if (cpu_in_exception) cpu_abort(STOP_INIE);
    cc = cpu_take_exception(SCB_MCHK, cc, 0, EXC_SEVERE);
    cpu_set_access();
    cpu_in_exception = 1;
    SP -= 36;
    const int32_t frame[9] = {0x20, param, 0, address, address, 0, 0x00400000, failing_pc, 0};
    for (int32_t i = 0; i < 9; i++)
        write_virtual(static_cast<uint32_t>(SP + 4 * i), frame[i], 4, cpu_acc << 4);
    cpu_in_exception = 0;
    return cc;
}

// ---------------------------------------------------------------------------
// Bus tables and nodes

t_stat sys_nexus_enter(DEVICE* dptr, BUSINFO* dib) {
    if (dptr == nullptr || dib == nullptr || dib->base >= static_cast<uint32_t>(SYS_NODES)) return SCPE_IERR;
    uint32_t node = dib->base;
    if ((nexus_rd_table[node] != nullptr && dib->rd != nullptr && nexus_rd_table[node] != dib->rd) ||
        (nexus_wr_table[node] != nullptr && dib->wr != nullptr && nexus_wr_table[node] != dib->wr)) {
        sim_print_all("Nexus %s conflict at %d\n", sim_dev_display_name(dptr), static_cast<int32_t>(node));
        return SCPE_STOP;
    }
    dib->device = dptr;
    if (dib->rd != nullptr) nexus_rd_table[node] = dib->rd;
    if (dib->wr != nullptr) nexus_wr_table[node] = dib->wr;
    return SCPE_OK;
}

t_stat sys_build_io_tables() {
    std::fill(std::begin(nexus_rd_table), std::end(nexus_rd_table), nullptr);
    std::fill(std::begin(nexus_wr_table), std::end(nexus_wr_table), nullptr);
    ubus_clear_tables();
    for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp) {
        DEVICE* dptr = *dp;
        BUSINFO* dib = static_cast<BUSINFO*>(dptr->context);
        if (dib == nullptr || (dptr->flags & DEVICE_DISABLED)) continue;
        t_stat r = (dptr->flags & DEVICE_BI) ? sys_nexus_enter(dptr, dib) : ubus_enter_device(dptr, dib);
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

t_stat sys_show_nexus(FILE* st, UNIT*, int32_t node, const void*) {
    std::fprintf(st, "nexus=%d", node);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// The BI device

t_stat bi_reset(DEVICE*) {
    sys_wcsa = 0;
    sys_wcsd = 0;
    rxcd_int = 0;
    sys_ipir = 0;
    sim_machine_commands = sys_machine_cmds;
    return SCPE_OK;
}

namespace {

UNIT bi_unit = UDATA(nullptr, 0, 0);

REGISTER bi_registers[] = {
    HRDATA("NREQ14", &nexus_req[0], 16, "node requests at IPL 14"),
    HRDATA("NREQ15", &nexus_req[1], 16, "node requests at IPL 15"),
    HRDATA("NREQ16", &nexus_req[2], 16, "node requests at IPL 16"),
    HRDATA("NREQ17", &nexus_req[3], 16, "node requests at IPL 17"),
    HRDATA("WCSA", &sys_wcsa, 22, "control store address"),
    HRDATA("WCSD", &sys_wcsd, 32, "control store data"),
    REG_END,
};

}  // namespace

DEVICE bi_dev = {
    .name = "BI", .units = &bi_unit, .registers = bi_registers, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = bi_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = 0, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};
