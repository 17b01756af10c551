// The BI nodes beside the Unibus adapter: the two KA820 processor nodes and
// the two memory controllers.
//
// - KA0 (node 0) and KA1 (node 1, disabled at load): the processor nodes'
//   BI register windows (device type 0x0105, BICSR, BIBER, BIECR, BIDEST).
//   No registers of their own; their units deliver the RXCD channel's
//   interrupt. Only processor 0 executes: KA1 exists so that node 1's
//   registers answer once it is enabled.
// - MCTL0 (node 2) and MCTL1 (node 3): the memory controllers (device type
//   0x0001). Registers CSR1 and CSR2. Their starting and ending address
//   registers (8 and 9) report the lower and the upper half of main memory.
// - The port controller CSR, a board local register at 0x20088000, and the
//   RXCD console channel (IPR 92), through which the operating system talks
//   to the console program: each character written comes back as an echo,
//   CR and control-P bring the ">>>" prompt, delivered one character per
//   MFPR behind a level-20 interrupt (vector 0x58). MFPR with nothing to
//   deliver sets V.
// Printed on standard output, outside the debug facility, as the board's
// diagnostics are: every port controller CSR access ("pcsr_rd: ...",
// "pcsr_wr: ...") and every command line the channel completes (">>> ...").
// Not modelled: the console program itself (commands get no answer beyond
// the prompt) and the second processor's execution.
#include "vax_defs.h"

#include "scp.h"
#include "vax_sys.h"

#include <cstdio>

namespace {

// ---------------------------------------------------------------------------
// State

struct KA_BI_BLOCK {
    int32_t bicsr;
    int32_t biber;
    int32_t biecr;
    int32_t bidest;
};

KA_BI_BLOCK ka_bi[SYS_CPU_COUNT];
int32_t ka_pcsr[SYS_CPU_COUNT];  // port controller CSR of each processor

constexpr int32_t KA_BICSR_RESET = 0x10800;  // plus the node number
constexpr int32_t KA_PCSR_RESET[SYS_CPU_COUNT] = {0x27000000, static_cast<int32_t>(0xE7000000u)};

constexpr int32_t KA_DEVICE_TYPE = 0x0105;
constexpr int32_t MCTL_DEVICE_TYPE = 0x0001;
constexpr int32_t MCTL_CSR1_RESET = 0x1FFC0000;

// Window register indexes
constexpr int32_t BI_DTYPE = 0;
constexpr int32_t BI_CSR = 1;
constexpr int32_t BI_BER = 2;
constexpr int32_t BI_ECR = 3;
constexpr int32_t BI_DEST = 4;
constexpr int32_t BI_IINT = 5;
constexpr int32_t BI_SADR = 8;
constexpr int32_t BI_EADR = 9;
constexpr int32_t MCTL_REG_CSR1 = 64;
constexpr int32_t MCTL_REG_CSR2 = 65;

constexpr int32_t BI_REFUSED = 1;

// Port controller CSR: bits a write of 0 clears, bits a write of 1 clears.
constexpr int32_t PCSR_KEEP = static_cast<int32_t>(0xFE7F5B7Bu);
constexpr int32_t PCSR_W1C = 0x405000;
constexpr int32_t PCSR_IPIR = 0x8;       // read: this processor's inter-processor request
constexpr int32_t PCSR_RXCD = 0x100;     // read: the RXCD request
constexpr int32_t PCSR_CLR_RXCD = 0x200; // write: withdraw the RXCD request
constexpr int32_t PCSR_CLR_IPIR = 0x10;  // write: withdraw the inter-processor request

int32_t mctl_csr1[2];
int32_t mctl_csr2[2];

// The RXCD channel, shared by both processor nodes. A command keeps its
// first RXCD_CMD_MAX characters; later ones are echoed but dropped.
constexpr int32_t RXCD_CMD_MAX = 19;
constexpr int32_t RXCD_DELAY = 20;  // instructions per delivered character
constexpr int32_t RXCD_MARKER = 0x52584344;  // "RXCD": nothing to deliver
constexpr int32_t CH_CR = 13;
constexpr int32_t CH_CTRL_P = 0x10;

char rxcd_cmd[RXCD_CMD_MAX + 1];
int32_t rxcd_cmd_len;
char rxcd_reply[4];
int32_t rxcd_count;  // reply characters still to deliver
int32_t rxcd_pos;    // next one to deliver

t_stat ka_rxcd_svc(UNIT* uptr);

UNIT ka_units[SYS_CPU_COUNT] = {UDATA(ka_rxcd_svc, 0, 0), UDATA(ka_rxcd_svc, 0, 0)};

int32_t bi_reg_index(int32_t pa) { return (pa >> 2) & 0x7FF; }
int32_t bi_node(int32_t pa) { return (pa >> 13) & 0xF; }

void rxcd_prompt() {
    rxcd_reply[0] = rxcd_reply[1] = rxcd_reply[2] = '>';
    rxcd_count = 3;
    rxcd_pos = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processor node windows (nodes 0 and 1)

namespace {

t_stat ka_bi_rd(int32_t* data, int32_t pa, int32_t) {
    const KA_BI_BLOCK& b = ka_bi[bi_node(pa) & 1];
    switch (bi_reg_index(pa)) {
    case BI_DTYPE: *data = KA_DEVICE_TYPE; break;
    case BI_CSR: *data = b.bicsr & ~0x200; break;
    case BI_BER: *data = b.biber & static_cast<int32_t>(0xFFFF000Fu); break;
    case BI_ECR: *data = b.biecr & 0x1BF3FFC; break;
    case BI_DEST: *data = b.bidest & 0xFFFF; break;
    case BI_SADR: case BI_EADR: *data = 0; break;
    default: return BI_REFUSED;
    }
    return SCPE_OK;
}

t_stat ka_bi_wr(int32_t data, int32_t pa, int32_t) {
    KA_BI_BLOCK& b = ka_bi[bi_node(pa) & 1];
    switch (bi_reg_index(pa)) {
    case BI_CSR: b.bicsr = (b.bicsr & ~0xF0) | (data & 0xF0); break;
    case BI_BER: b.biber &= ~(data & static_cast<int32_t>(0xFFFF0007u)); break;
    case BI_ECR: {
        constexpr int32_t rw = 0x3FFC | 0x1F0000;  // bits 2-13 and 16-20
        constexpr int32_t w1c = 0x1A00000;         // bits 21, 23 and 24
        b.biecr = ((b.biecr & ~rw) | (data & rw)) & ~(data & w1c);
        break;
    }
    case BI_DEST: b.bidest = data & 0xFFFF; break;
    case BI_IINT: break;
    default: return BI_REFUSED;
    }
    return SCPE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory controller windows (nodes 2 and 3)

namespace {

t_stat mctl_bi_rd(int32_t* data, int32_t pa, int32_t) {
    const int32_t n = bi_node(pa) & 1;  // 0 for node 2, 1 for node 3
    const uint32_t half = vax_cpu.mem_size / 2;
    switch (bi_reg_index(pa)) {
    case BI_DTYPE: *data = MCTL_DEVICE_TYPE; break;
    case BI_CSR: case BI_BER: case BI_ECR: case BI_DEST: *data = 0; break;
    case BI_SADR: *data = n ? static_cast<int32_t>(half) : 0; break;
    case BI_EADR: *data = static_cast<int32_t>(n ? vax_cpu.mem_size : half); break;
    case MCTL_REG_CSR1: *data = mctl_csr1[n]; break;
    case MCTL_REG_CSR2: *data = mctl_csr2[n]; break;
    default: return BI_REFUSED;
    }
    return SCPE_OK;
}

t_stat mctl_bi_wr(int32_t, int32_t pa, int32_t) {
    switch (bi_reg_index(pa)) {
    case BI_CSR: case BI_BER: case BI_ECR: case BI_DEST:
    case MCTL_REG_CSR1: case MCTL_REG_CSR2:
        return SCPE_OK;
    default:
        return BI_REFUSED;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Port controller CSR

int32_t pcsr_rd(uint32_t) {
    const int32_t p = sys_cur_cpu;
    int32_t value = ka_pcsr[p];
    if (sys_ipir & (1 << p)) value |= PCSR_IPIR;
    if (rxcd_int) value |= PCSR_RXCD;
    std::printf("pcsr_rd: %08X\n", static_cast<uint32_t>(value));
    return value;
}

void pcsr_wr(uint32_t, int32_t value, int32_t) {
    const int32_t p = sys_cur_cpu;
    std::printf("pcsr_wr: %08X\n", static_cast<uint32_t>(value));
    ka_pcsr[p] &= (value | PCSR_KEEP) & ~(value & PCSR_W1C);
    if (value & PCSR_CLR_RXCD) rxcd_int = 0;
    if (value & PCSR_CLR_IPIR) sys_ipir &= ~(1 << p);
}

// ---------------------------------------------------------------------------
// RXCD console channel

void rxcd_wr(int32_t value) {
    const int32_t ch = value & 0xFF;
    const int32_t target = (value >> 8) & 7;
    if (ch == CH_CR) {
        rxcd_cmd[rxcd_cmd_len] = '\0';
        std::printf(">>> %s\n", rxcd_cmd);
        if (rxcd_cmd[0] == 'D' || rxcd_cmd[0] == 'I') rxcd_prompt();
        rxcd_cmd_len = 0;
    } else if (ch == CH_CTRL_P) {
        rxcd_prompt();
    } else {
        rxcd_reply[0] = static_cast<char>(ch);
        rxcd_count = 1;
        rxcd_pos = 0;
        if (rxcd_cmd_len < RXCD_CMD_MAX) rxcd_cmd[rxcd_cmd_len++] = static_cast<char>(ch);
    }
    if (rxcd_count) sim_activate(&ka_units[target == 0 ? 0 : 1], RXCD_DELAY);
}

int32_t rxcd_rd() {
    if (rxcd_count > 0) {
        const int32_t ch = static_cast<uint8_t>(rxcd_reply[rxcd_pos++]);
        if (--rxcd_count > 0) sim_activate(&ka_units[0], RXCD_DELAY);
        return ch | 0x100;
    }
    cpu_cc_or |= CC_V;
    return RXCD_MARKER;
}

namespace {

// The next character is announced while the last one's request is still
// up; the request is raised in every case.
t_stat ka_rxcd_svc(UNIT* uptr) {
    if (rxcd_count > 0 && rxcd_int) sim_activate(uptr, RXCD_DELAY);
    rxcd_int = 1;
    return SCPE_OK;
}

// Resets both processor nodes, whichever device is reset.
t_stat ka_reset(DEVICE*) {
    rxcd_count = 0;
    for (int32_t n = 0; n < SYS_CPU_COUNT; n++) {
        ka_bi[n] = KA_BI_BLOCK{KA_BICSR_RESET | n, 0, 0, 0};
        ka_pcsr[n] = KA_PCSR_RESET[n];
        // Both units: a reply left queued on KA1 would raise the request
        // after the reset.
        sim_cancel(&ka_units[n]);
    }
    return SCPE_OK;
}

t_stat mctl_reset(DEVICE*) {
    for (int32_t n = 0; n < 2; n++) {
        mctl_csr1[n] = MCTL_CSR1_RESET;
        mctl_csr2[n] = 0;
    }
    return SCPE_OK;
}

const char* mctl_description(DEVICE*) { return "memory controller"; }

}  // namespace

// ---------------------------------------------------------------------------
// Tables

namespace {

BUSINFO ka_dib[SYS_CPU_COUNT] = {
    {0, 0, ka_bi_rd, ka_bi_wr, 0, 0, 0, {}, 0, 0, nullptr},
    {1, 0, ka_bi_rd, ka_bi_wr, 0, 0, 0, {}, 0, 0, nullptr},
};

BUSINFO mctl_dib[2] = {
    {2, 0, mctl_bi_rd, mctl_bi_wr, 0, 0, 0, {}, 0, 0, nullptr},
    {3, 0, mctl_bi_rd, mctl_bi_wr, 0, 0, 0, {}, 0, 0, nullptr},
};

UNIT mctl_units[2] = {UDATA(nullptr, 0, 0), UDATA(nullptr, 0, 0)};

template <int N>
MODIFIER nexus_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE, N, "NEXUS", nullptr, nullptr, sys_show_nexus, nullptr, "Display nexus"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

REGISTER mctl0_registers[] = {
    HRDATA("CSR1", &mctl_csr1[0], 32, "control and status register 1"),
    HRDATA("CSR2", &mctl_csr2[0], 32, "control and status register 2"),
    REG_END,
};

REGISTER mctl1_registers[] = {
    HRDATA("CSR1", &mctl_csr1[1], 32, "control and status register 1"),
    HRDATA("CSR2", &mctl_csr2[1], 32, "control and status register 2"),
    REG_END,
};

}  // namespace

DEVICE ka0_dev = {
    .name = "KA0", .units = &ka_units[0], .registers = nullptr, .modifiers = nexus_modifiers<0>,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = ka_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = &ka_dib[0], .flags = DEVICE_BI, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

DEVICE ka1_dev = {
    .name = "KA1", .units = &ka_units[1], .registers = nullptr, .modifiers = nexus_modifiers<1>,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = ka_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = &ka_dib[1], .flags = DEVICE_BI | DEVICE_CAN_DISABLE | DEVICE_DISABLED, .debug_mask = 0,
    .debug_flags = nullptr, .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
    .attach_help = nullptr, .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

DEVICE mctl0_dev = {
    .name = "MCTL0", .units = &mctl_units[0], .registers = mctl0_registers, .modifiers = nexus_modifiers<2>,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = mctl_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = &mctl_dib[0], .flags = DEVICE_BI, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = mctl_description, .break_types = nullptr,
};

DEVICE mctl1_dev = {
    .name = "MCTL1", .units = &mctl_units[1], .registers = mctl1_registers, .modifiers = nexus_modifiers<3>,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = mctl_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = &mctl_dib[1], .flags = DEVICE_BI, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = mctl_description, .break_types = nullptr,
};
