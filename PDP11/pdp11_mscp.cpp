// The MSCP port shared by the MSCP disk and TMSCP tape controllers: IP/SA
// registers and the initialisation steps, the rings, packet lists, credits,
// the host access timer, datagrams, port fatal errors, mapped-buffer DMA and
// the SHOW displays of the controller state. See pdp11_mscp.h.
#include "pdp11_mscp.h"

#include "scp.h"
#include "vax_defs.h"
#include "vax_sys.h"
#include "vax_uba.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t MSCP_DESC_ADDR_MASK = 0x3FFFFF;   // descriptor: message address
// The largest area step 4 can ask for: two rings of 4 << 7 = 512 bytes each plus the 8 bytes below
// them make 1032, so the limit also sizes the zero buffer.
constexpr int32_t AREA_CLEAR_MAX = 1032;             // bytes cleared at step 4
// mscp_putpkt adds one to the grant, and 14 + 1 = 15 is the largest value that fits the four
// credit bits of the type word.
constexpr int32_t CREDITS_MAX = 14;                  // granted by one END

const char* pfx(const MSCP_PORT* cp) { return cp->cls->prefix; }

// The shared request bit follows the controllers' IRQs.
void mscp_update_request(MSCP_CLASS* cls) {
    // The slot number comes from the first controller, because all controllers of a class share
    // one request bit. With no controllers it stays -1 and no request word is touched.
    int32_t slot = -1;
    bool any = false;
    for (int32_t i = 0; i < cls->ctrl_count; i++) {
        MSCP_PORT* p = cls->ports[i];
        if (slot < 0) slot = static_cast<BUSINFO*>(p->dev->context)->int_slot;
        // The loop looks at all ports, not just the one that changed: clearing the bit while
        // another port still has its irq set would lose that port's interrupt.
        any = any || p->irq != 0;
    }
    if (slot < 0) return;
    if (any)
        ubus_set_int(slot);
    else
        ubus_clr_int(slot);
}

bool dma_rd32(uint32_t ua, uint32_t* value) {
    uint16_t w[2];
    // The low word comes first in memory. On a short transfer the caller's value is left
    // unwritten, so the result must be tested before it is used.
    if (uba_dma_rd_words(ua, 4, w) != 0) return false;
    *value = w[0] | (static_cast<uint32_t>(w[1]) << 16);
    return true;
}

bool dma_wr32(uint32_t ua, uint32_t value) {
    uint16_t w[2] = {static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16)};
    return uba_dma_wr_words(ua, 4, w) == 0;
}

// Ring interrupt: the indicator word, then the request (IE not consulted).
void mscp_ring_interrupt(MSCP_PORT* cp, int32_t ioff) {
    // The indicator word sits just below the rings, at comm - 2 for responses and comm - 4 for
    // commands. It is written even if the host gave no vector; only the interrupt itself depends
    // on the vector bits.
    uint16_t one = 1;
    uba_dma_wr_words(static_cast<uint32_t>(cp->comm + ioff), 2, &one);  // failure ignored
    if (cp->s1dat & 0x7F) {
        MSCP_DBG(cp, cp->cls->dbg_trace, "%s_setint\n", pfx(cp));
        cp->irq = 1;
        mscp_update_request(cp->cls);
    }
}

// Hands descriptor `desc`, fetched from the ring slot at the ring's index,
// back to the host and steps the index.
bool mscp_return_descriptor(MSCP_PORT* cp, int32_t ba, int32_t lnt, int32_t* idx, int32_t ioff,
                            uint32_t desc) {
    uint32_t addr = static_cast<uint32_t>(ba + *idx);
    // Clearing OWN gives the slot back to the host. This write must come before the interrupt, or
    // the host could be woken and still find the slot owned by the port.
    if (!dma_wr32(addr, (desc & ~MSCP_DESC_OWN) | MSCP_DESC_FLAG)) return mscp_fatal(cp, MSCP_PE_QWE);
    // The FLAG bit as fetched is the host's wish to be interrupted. On a longer ring the interrupt
    // is raised just when the preceding slot is still owned by the port, which keeps a busy ring
    // from interrupting for every slot.
    if (desc & MSCP_DESC_FLAG) {
        // A ring of one descriptor has no separate preceding slot, and its own OWN bit has just
        // been cleared, so a requested interrupt is raised without the check.
        if (lnt <= 4) {
            mscp_ring_interrupt(cp, ioff);
        } else {
            uint32_t prev;
            // Ring lengths are powers of two, so the mask wraps the byte index: at index 0 of a
            // 32-byte ring, (0 - 4) & 31 = 28, the last slot.
            uint32_t paddr = static_cast<uint32_t>(ba + ((*idx - 4) & (lnt - 1)));
            if (!dma_rd32(paddr, &prev)) return mscp_fatal(cp, MSCP_PE_QRE);
            if (prev & MSCP_DESC_OWN) mscp_ring_interrupt(cp, ioff);
        }
    }
    *idx = (*idx + 4) & (lnt - 1);
    return true;
}

// Step-4 set-up: the rings, the cleared communications area, SA.
bool mscp_step4(MSCP_PORT* cp) {
    // The response ring starts at comm and the command ring follows it directly. Lengths and
    // indexes are in bytes: a length code of 3 gives 4 << 3 = 32 bytes, or eight descriptors.
    cp->rq_ba = cp->comm;
    cp->rq_lnt = 4 << ((cp->s1dat >> 8) & 7);
    cp->rq_ioff = -2;
    cp->rq_idx = 0;
    cp->cq_ba = cp->comm + cp->rq_lnt;
    cp->cq_lnt = 4 << ((cp->s1dat >> 11) & 7);
    cp->cq_ioff = -4;
    cp->cq_idx = 0;
    // The area to clear begins below the rings so that it covers the indicator words, and reaches
    // 4 bytes further down when the host set the purge flag in step 2.
    int32_t start = cp->comm - (cp->prgi ? 8 : 4);
    int32_t length = std::min(cp->cq_ba + cp->cq_lnt - start, AREA_CLEAR_MAX);
    uint16_t zeros[AREA_CLEAR_MAX / 2] = {};
    // A failed clear means the host gave an unusable communications area. The port then goes dead
    // and the step 4 state and its interrupt are not reached.
    if (uba_dma_wr_words(static_cast<uint32_t>(start), length, zeros) != 0) return mscp_fatal(cp, MSCP_PE_QWE);
    cp->sa = 0x4000 | (cp->cls->port_model(cp) << 4) | (cp->cls->ctrl_version & 0xFF);
    cp->csta = MSCP_CST_S4;
    mscp_setint(cp);
    return true;
}

// The initialisation steps (queue service while CSTA < 7).
void mscp_init_step(MSCP_PORT* cp) {
    MSCP_DBG(cp, cp->cls->dbg_init, "CSTA=%d, SAW=0x%X\n", cp->csta, static_cast<uint32_t>(cp->saw));
    switch (cp->csta) {
    case MSCP_CST_S1:
        // A step 1 word without bit 15 is ignored and the port stays in step 1.
        if ((cp->saw & 0x8000) == 0) break;
        // Bit 14 selects the wrap test: from here each word written to SA is echoed back. No step
        // leads out of that state, so the host leaves it by writing IP.
        if (cp->saw & 0x4000) {
            cp->sa = cp->saw;
            cp->csta = MSCP_CST_S1_WR;
        } else {
            cp->s1dat = cp->saw;
            // The low seven bits hold the vector divided by four: 0x2D gives 0x2D << 2 = 0xB4.
            // Zero means no interrupts, which mscp_setint and the ring interrupt both test.
            static_cast<BUSINFO*>(cp->dev->context)->vector = (cp->saw & 0x7F) << 2;
            cp->csta = MSCP_CST_S2;
            // SA now echoes the high byte of the step 1 word, and step 3 echoes the low byte. For
            // 0x9BAD the host reads 0x109B and then 0x20AD.
            cp->sa = 0x1000 | (cp->s1dat >> 8);
            mscp_setint(cp);
        }
        break;
    case MSCP_CST_S1_WR:
        cp->sa = cp->saw;
        break;
    case MSCP_CST_S2:
        // Bit 0 of the low address word is the purge flag, not part of the address, so the
        // communications area is word aligned.
        cp->comm = cp->saw & 0xFFFE;
        cp->prgi = cp->saw & 1;
        cp->csta = MSCP_CST_S3;
        cp->sa = 0x2000 | (cp->s1dat & 0xFF);
        mscp_setint(cp);
        break;
    case MSCP_CST_S3:
        cp->comm |= (cp->saw & 0x7FFF) << 16;
        // Bit 15 asks for the purge and poll test: the host must write zero to SA and then read
        // IP. That read, in mscp_rd, runs step 4; without the bit step 4 runs at once.
        if (cp->saw & 0x8000) {
            cp->sa = 0;
            cp->csta = MSCP_CST_S3_PPA;
        } else {
            mscp_step4(cp);
        }
        break;
    case MSCP_CST_S3_PPA:
        if (cp->saw != 0)
            mscp_fatal(cp, MSCP_PE_PPF);
        else
            cp->csta = MSCP_CST_S3_PPB;
        break;
    case MSCP_CST_S4:
        // The port comes up once the host sets bit 0; until then other words written in step 4
        // have no effect.
        if ((cp->saw & 1) == 0) break;
        MSCP_DBG(cp, cp->cls->dbg_req, "initialization complete\n");
        cp->csta = MSCP_CST_UP;
        cp->sa = 0;
        sim_activate_after(&cp->units[MSCP_TIMER_UNIT], 1000000);
        // perr holds the code of an earlier fatal error, which mscp_port_reset leaves alone so
        // that it lasts until this point. Bit 1 of the word asks for it as a datagram; it is
        // cleared either way.
        if ((cp->saw & 2) && cp->perr != 0) mscp_plf(cp, cp->perr);
        cp->perr = 0;
        break;
    default:
        break;
    }
}

void dbg_command(MSCP_PORT* cp, const MSCP_PKT& p) {
    // The mask keeps the index inside the 64-entry name table whatever opcode the host sent.
    const char* name = cp->cls->opcode_names[p.d[MSCP_W_OPC] & 0x3F];
    MSCP_DBG(cp, cp->cls->dbg_req,
             "cmd=%04X(%3s), mod=%04X, unit=%d, bc=%04X%04X, ma=%04X%04X, lbn=%04X%04X\n",
             p.d[MSCP_W_OPC], name, p.d[MSCP_W_MOD], p.d[MSCP_W_UNIT], p.d[MSCP_W_BCH], p.d[MSCP_W_BCL],
             p.d[MSCP_W_BAH], p.d[MSCP_W_BAL], p.d[MSCP_W_LBNH], p.d[MSCP_W_LBNL]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Unibus registers and requests

MSCP_PORT* mscp_port_at(MSCP_CLASS* cls, int32_t pa) {
    for (int32_t i = 0; i < cls->ctrl_count; i++) {
        MSCP_PORT* cp = cls->ports[i];
        const BUSINFO* dib = static_cast<const BUSINFO*>(cp->dev->context);
        // Disabled controllers are passed over, so an address that belongs to one finds no port
        // and the register routines return SCPE_IERR.
        if ((cp->dev->flags & DEVICE_DISABLED) == 0 && static_cast<uint32_t>(pa) >= dib->base &&
            static_cast<uint32_t>(pa) < dib->base + dib->ctrl_length)
            return cp;
    }
    return nullptr;
}

t_stat mscp_rd(MSCP_CLASS* cls, int32_t* data, int32_t pa, int32_t access) {
    MSCP_PORT* cp = mscp_port_at(cls, pa);
    if (cp == nullptr) return SCPE_IERR;
    bool is_sa = (pa >> 1) & 1;
    MSCP_DBG(cp, cls->dbg_reg, "%s_rd(PA=0x%08X [%s], access=%d)=0x%04X\n", pfx(cp),
             static_cast<uint32_t>(pa), is_sa ? "SA" : "IP", access, is_sa ? cp->sa : 0);
    if (is_sa) {
        *data = cp->sa;
        return SCPE_OK;
    }
    *data = 0;
    // Reading IP has side effects: it completes the purge and poll test, or, once the port is up,
    // starts polling of the command ring. In other states it just returns zero.
    if (cp->csta == MSCP_CST_S3_PPB) {
        mscp_step4(cp);
    } else if (cp->csta == MSCP_CST_UP) {
        MSCP_DBG(cp, cls->dbg_req, "poll started, PC=%X\n", static_cast<uint32_t>(PC));
        // The poll request stays set until mscp_quesvc finds the command ring empty, so one read
        // of IP can bring in a whole series of commands.
        cp->pip = 1;
        sim_activate(&cp->units[MSCP_QUEUE_UNIT], cls->qtime);
    }
    return SCPE_OK;
}

t_stat mscp_wr(MSCP_CLASS* cls, int32_t data, int32_t pa, int32_t access) {
    MSCP_PORT* cp = mscp_port_at(cls, pa);
    if (cp == nullptr) return SCPE_IERR;
    bool is_sa = (pa >> 1) & 1;
    MSCP_DBG(cp, cls->dbg_reg, "%s_wr(PA=0x%08X [%s], access=%d, data=0x%04X)\n", pfx(cp),
             static_cast<uint32_t>(pa), is_sa ? "SA" : "IP", access, static_cast<uint32_t>(data));
    if (!is_sa) {
        // Any write to IP restarts the port, whatever the data and whatever the state. This is
        // also how the host revives a port that a fatal error has stopped.
        cls->reset(cp);
        MSCP_DBG(cp, cls->dbg_req, "initialization started\n");
        return SCPE_OK;
    }
    // The word is only stored here; the initialisation step runs later in the queue service, and
    // SA keeps its old value until then. Once the port is up, a write to SA schedules nothing.
    cp->saw = data & 0xFFFF;
    if (cp->csta < MSCP_CST_S4)
        sim_activate(&cp->units[MSCP_QUEUE_UNIT], cls->itime);
    else if (cp->csta == MSCP_CST_S4)
        sim_activate(&cp->units[MSCP_QUEUE_UNIT], cls->i4time);
    return SCPE_OK;
}

int32_t mscp_ack(MSCP_CLASS* cls) {
    for (int32_t i = 0; i < cls->ctrl_count; i++) {
        MSCP_PORT* cp = cls->ports[i];
        // One call answers one port, the first in port order with an interrupt pending. If another
        // port is still waiting, mscp_update_request leaves the shared bit set and the next
        // acknowledge returns that port's vector.
        if (cp->irq) {
            MSCP_DBG(cp, cls->dbg_trace, "%s_clrint\n", pfx(cp));
            cp->irq = 0;
            mscp_update_request(cls);
            return static_cast<BUSINFO*>(cp->dev->context)->vector;
        }
    }
    return 0;
}

void mscp_setint(MSCP_PORT* cp) {
    // Interrupts for initialisation steps need both the enable bit 0x80 and a nonzero vector in
    // the step 1 word. Before step 1, s1dat is zero and nothing is raised.
    if ((cp->s1dat & 0x80) == 0 || (cp->s1dat & 0x7F) == 0) return;
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_setint\n", pfx(cp));
    cp->irq = 1;
    mscp_update_request(cp->cls);
}

void mscp_clrint(MSCP_PORT* cp) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_clrint\n", pfx(cp));
    cp->irq = 0;
    mscp_update_request(cp->cls);
}

// ---------------------------------------------------------------------------
// Reset and services

void mscp_port_reset(MSCP_PORT* cp) {
    cp->csta = MSCP_CST_S1;
    cp->s1dat = 0;
    static_cast<BUSINFO*>(cp->dev->context)->vector = 0;
    cp->cflgs = MSCP_CF_MISC;
    cp->comm = 0;
    cp->sa = 0x0940;
    cp->saw = 0;
    cp->htmo = 60;
    cp->hat = 60;
    cp->cq_ba = cp->cq_lnt = cp->cq_idx = 0;
    cp->rq_ba = cp->rq_lnt = cp->rq_idx = 0;
    cp->credits = 15;
    std::memset(cp->pak, 0, sizeof(cp->pak));
    // The free list runs from packet 1 to the last one, whose link stays 0 from the memset. Packet
    // 0 is left out because index 0 means "no packet" in every list.
    for (int32_t i = 1; i < MSCP_PACKETS - 1; i++) cp->pak[i].link = static_cast<uint16_t>(i + 1);
    cp->freq = 1;
    cp->rspq = 0;
    cp->pbsy = 0;
    cp->pip = 0;
    cp->prgi = 0;
    cp->irq = 0;
    // The request bit is recomputed rather than cleared, since another controller of the class may
    // still be waiting for its acknowledge.
    mscp_update_request(cp->cls);
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_clrint\n", pfx(cp));
}

MSCP_PORT* mscp_port_of_unit(MSCP_CLASS* cls, const UNIT* uptr, int32_t* index) {
    for (int32_t i = 0; i < cls->ctrl_count; i++) {
        MSCP_PORT* cp = cls->ports[i];
        if (uptr >= cp->units && uptr < cp->units + MSCP_UNITS) {
            if (index != nullptr) *index = static_cast<int32_t>(uptr - cp->units);
            return cp;
        }
    }
    return nullptr;
}

MSCP_PORT* mscp_drive_of_unit(MSCP_CLASS* cls, const UNIT* uptr, int32_t* drive) {
    MSCP_PORT* cp = mscp_port_of_unit(cls, uptr, drive);
    // The index may also be that of the timer or queue unit, which are not drives and give null.
    // The index is read after the null test because it is not set when no port matches.
    return cp == nullptr || *drive >= MSCP_DRIVES ? nullptr : cp;
}

int32_t mscp_drive_plug(MSCP_CLASS* cls, const UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(cls, uptr, &drive);
    return cp == nullptr ? -1 : cp->drv[drive].plug;
}

void mscp_name_units(MSCP_PORT* cp) {
    if (cp->named) return;
    cp->named = true;
    std::string base = cp->dev->name;
    sim_set_unit_display_name(&cp->units[MSCP_TIMER_UNIT], (base + "-TIMER").c_str());
    sim_set_unit_display_name(&cp->units[MSCP_QUEUE_UNIT], (base + "-QUESVC").c_str());
}

t_stat mscp_quesvc(MSCP_PORT* cp) {
    MSCP_CLASS* cls = cp->cls;
    MSCP_DBG(cp, cls->dbg_trace, "%s_quesvc\n", pfx(cp));
    // Until the port is up, this service carries out the initialisation steps that writes to SA
    // have scheduled. Afterwards each pass starts queued commands, or else fetches one new
    // command, and then sends one waiting response.
    if (cp->csta < MSCP_CST_UP) {
        mscp_init_step(cp);
        return SCPE_OK;
    }
    bool handled = false;
    for (int32_t i = 0; i < MSCP_DRIVES; i++) {
        MSCP_DRIVE& d = cp->drv[i];
        // A queued command starts only on a drive without a current one, and at most one per drive
        // is taken in a pass.
        if (d.cpkt != 0 || d.pktq == 0) continue;
        int32_t pkt = mscp_dequeue_head(cp, &d.pktq);
        handled = true;
        // A false result ends the pass at once. Functions here return false after mscp_fatal,
        // which has reset the port, so its lists and packets must not be worked on further.
        if (!cls->dispatch(cp, pkt, false)) return SCPE_OK;
    }
    // The ring is read only when no queued command was started in this pass, so commands already
    // accepted go first.
    if (!handled && cp->pip) {
        int32_t pkt = 0;
        if (!mscp_fetch_command(cp, &pkt)) return SCPE_OK;
        if (pkt != 0) {
            handled = true;
            MSCP_PKT& p = cp->pak[pkt];
            dbg_command(cp, p);
            // Type bits other than zero do not belong in a command from the host and are fatal.
            // The high byte is the connection: the family's own goes to dispatch, 2 gets an
            // immediate error END, and others are fatal.
            if (p.d[MSCP_W_TYPE] & 0xF0) {
                mscp_fatal(cp, MSCP_PE_PIE);
                return SCPE_OK;
            }
            int32_t cid = p.d[MSCP_W_TYPE] >> 8;
            if (cid == cls->command_cid) {
                if (!cls->dispatch(cp, pkt, true)) return SCPE_OK;
            } else if (cid == 2) {
                mscp_fill_response(cp, pkt, MSCP_OP_END, MSCP_ST_IOPC, 12);
                cp->pak[pkt].d[MSCP_W_TYPE] |= static_cast<uint16_t>(cls->response_type);
                if (!mscp_putpkt(cp, pkt, true)) return SCPE_OK;
            } else {
                mscp_fatal(cp, MSCP_PE_ICI);
                return SCPE_OK;
            }
        } else {
            // An empty ring ends polling; the host must read IP again after it adds commands.
            cp->pip = 0;
        }
    }
    if (cp->rspq != 0) {
        handled = true;
        int32_t pkt = mscp_dequeue_head(cp, &cp->rspq);
        // A response that still finds no free slot goes back to the head of the list, so the order
        // of responses is kept.
        if (!mscp_putpkt(cp, pkt, false)) return SCPE_OK;
    }
    // The service runs again as long as a pass found work, and falls idle after one that found
    // none.
    if (handled) sim_activate(&cp->units[MSCP_QUEUE_UNIT], cls->qtime);
    return SCPE_OK;
}

t_stat mscp_tmrsvc(MSCP_PORT* cp) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_tmrsvc\n", pfx(cp));
    sim_activate_after(&cp->units[MSCP_TIMER_UNIT], 1000000);
    for (int32_t i = 0; i < MSCP_DRIVES; i++) {
        UNIT* uptr = &cp->units[i];
        // The attention goes out only if the medium is still attached and the host enabled
        // attentions. Otherwise the flag is dropped below, so the event is not reported later.
        if ((uptr->flags & cp->cls->unit_attn) && (uptr->flags & UNIT_ATTACHED) && (cp->cflgs & MSCP_CF_ATTN)) {
            if (!cp->cls->una(cp, i)) return SCPE_OK;
        }
        uptr->flags &= ~cp->cls->unit_attn;
    }
    // The host timer runs down by one per service, and zero means stopped. It expires on the step
    // from 1 to 0, when the host has left the port alone too long.
    if (cp->hat > 0 && --cp->hat == 0) mscp_fatal(cp, MSCP_PE_HAT);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Drives and the commands both families treat alike

const char* const mscp_opcode_names[64] = {
    "",    "ABO", "GCS", "GUS", "SCC", "",    "",    "",    "AVL", "ONL", "SUC", "DAP", "", "", "", "",
    "ACC", "CCD", "ERS", "FLU", "",    "",    "ERG", "",    "",    "",    "",    "",    "", "", "", "",
    "CMP", "RD",  "WR",  "",    "WTM", "POS", "",    "",    "",    "",    "",    "",    "", "", "", "FMT",
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "", "", "", "",
};

namespace {

constexpr int32_t MSCP_ST_ABO = 0x0002;
constexpr int32_t MSCP_ST_IBC = 0x0C01;
constexpr int32_t MSCP_OP_ABO = 1, MSCP_OP_GCS = 2, MSCP_OP_SCC = 4;
constexpr t_value MSCP_PLUG_MAX = 65534;

// Takes the command with reference `ref` out of the drive's queue; 0 if
// it is not there.
int32_t unlink_queued(MSCP_PORT* cp, MSCP_DRIVE& d, uint32_t ref) {
    int32_t prev = 0;
    int32_t n = 0;
    // The count bounds the walk if the links form a loop. A prev of 0 marks the head of the list,
    // which works because packet 0 is never queued.
    for (int32_t q = d.pktq & (MSCP_PACKETS - 1); q != 0 && n < MSCP_PACKETS;
         prev = q, q = cp->pak[q].link & (MSCP_PACKETS - 1), n++) {
        if (mscp_get32(cp->pak[q], MSCP_W_REFL) != ref) continue;
        if (prev == 0)
            d.pktq = cp->pak[q].link;
        else
            cp->pak[prev].link = cp->pak[q].link;
        cp->pak[q].link = 0;
        return q;
    }
    return 0;
}

}  // namespace

int32_t mscp_find_unit(const MSCP_PORT* cp, int32_t pkt) {
    int32_t lu = cp->pak[pkt].d[MSCP_W_UNIT];
    // The host addresses drives by plug number, not by position: a second drive with plug 7 is
    // found as unit 7 and returned as index 1.
    for (int32_t i = 0; i < MSCP_DRIVES; i++)
        if ((cp->units[i].flags & UNIT_DISABLED) == 0 && cp->drv[i].plug == lu) return i;
    return -1;
}

void mscp_update_max_plug(MSCP_PORT* cp) {
    cp->max_plug = 0;
    for (int32_t i = 0; i < MSCP_DRIVES; i++) cp->max_plug = std::max(cp->max_plug, cp->drv[i].plug);
}

int32_t mscp_gus_drive(MSCP_PORT* cp, int32_t pkt) {
    MSCP_PKT& p = cp->pak[pkt];
    // With the next-unit modifier, a number beyond the highest plug wraps to 0. With a highest
    // plug of 3, a request for unit 4 reports unit 0, which tells the host that its scan is
    // complete.
    if ((p.d[MSCP_W_MOD] & MSCP_MD_NXU) && p.d[MSCP_W_UNIT] > cp->max_plug) p.d[MSCP_W_UNIT] = 0;
    return mscp_find_unit(cp, pkt);
}

bool mscp_abo(MSCP_PORT* cp, int32_t pkt, void (*stop)(MSCP_PORT* cp, int32_t drive)) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_abo\n", pfx(cp));
    uint32_t ref = mscp_get32(cp->pak[pkt], MSCP_W_BCL);
    int32_t drive = mscp_find_unit(cp, pkt);
    int32_t found = 0;
    if (drive >= 0) {
        MSCP_DRIVE& d = cp->drv[drive];
        int32_t cur = d.cpkt & (MSCP_PACKETS - 1);
        if (cur != 0 && mscp_get32(cp->pak[cur], MSCP_W_REFL) == ref) {
            found = cur;
            // The drive is released before its activity is stopped, and the queue service is
            // scheduled so that the next waiting command can start.
            d.cpkt = 0;
            stop(cp, drive);
            sim_activate(&cp->units[MSCP_QUEUE_UNIT], cp->cls->qtime);
        } else {
            found = unlink_queued(cp, d, ref);
        }
    }
    // The aborted command gets its own END, with its own opcode, before the abort is answered. If
    // the command is not found, for instance because it has already finished, the abort still
    // reports success.
    if (found != 0) {
        int32_t opc = cp->pak[found].d[MSCP_W_OPC] & 0xFF;
        if (!cp->cls->answer(cp, found, opc | MSCP_OP_END, MSCP_ST_ABO, 12)) return false;
    }
    return cp->cls->answer(cp, pkt, MSCP_OP_ABO | MSCP_OP_END, MSCP_ST_SUC, 16);
}

bool mscp_gcs(MSCP_PORT* cp, int32_t pkt, bool (*counted)(int32_t opcode_word), int32_t count_word) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_gcs\n", pfx(cp));
    MSCP_PKT& p = cp->pak[pkt];
    uint32_t ref = mscp_get32(p, MSCP_W_BCL);
    int32_t drive = mscp_find_unit(cp, pkt);
    uint32_t count = 0;
    if (drive >= 0) {
        int32_t cur = cp->drv[drive].cpkt & (MSCP_PACKETS - 1);
        // Progress is reported just for the command now running on the drive, and only if its
        // opcode is one that counts. A command that is queued or already finished gives 0.
        if (cur != 0 && mscp_get32(cp->pak[cur], MSCP_W_REFL) == ref && counted(cp->pak[cur].d[MSCP_W_OPC]))
            count = mscp_get32(cp->pak[cur], count_word);
    }
    mscp_put32(p, MSCP_W_BAL, count);
    return cp->cls->answer(cp, pkt, MSCP_OP_GCS | MSCP_OP_END, MSCP_ST_SUC, 20);
}

bool mscp_scc(MSCP_PORT* cp, int32_t pkt) {
    MSCP_CLASS* cls = cp->cls;
    MSCP_DBG(cp, cls->dbg_trace, "%s_scc\n", pfx(cp));
    MSCP_PKT& p = cp->pak[pkt];
    // A nonzero word 8 is refused before any controller setting has changed.
    if (p.d[8] != 0) return cls->answer(cp, pkt, MSCP_OP_END, MSCP_ST_IBC, 32);
    cp->cflgs = (cp->cflgs & MSCP_CF_MISC) | p.d[9];
    // Two is added to the host's timeout as a margin, so 60 becomes 62; a timeout of 0 turns the
    // timer off. Where the class does not start it here, mscp_putpkt loads it once no packets are
    // busy.
    cp->htmo = p.d[10] ? p.d[10] + 2 : 0;
    if (cls->scc_starts_hat) cp->hat = cp->htmo;
    // The reply reuses the command packet, so the flags now in force overwrite the ones the host
    // sent.
    p.d[9] = static_cast<uint16_t>(cp->cflgs);
    p.d[10] = 0x0078;
    p.d[11] = static_cast<uint16_t>(cls->ctrl_version);
    p.d[12] = p.d[13] = p.d[14] = 0;
    p.d[15] = static_cast<uint16_t>(0x0100 | cls->ctrl_model(cp));
    mscp_put32(p, 16, cls->scc_max_bc);
    return cls->answer(cp, pkt, MSCP_OP_SCC | MSCP_OP_END, MSCP_ST_SUC, 32);
}

bool mscp_una_send(MSCP_PORT* cp, int32_t drive, void (*unit_fields)(MSCP_PORT* cp, int32_t pkt, int32_t drive)) {
    int32_t pkt;
    if (!mscp_alloc_packet(cp, &pkt)) return false;
    MSCP_PKT& p = cp->pak[pkt];
    // An attention message has no command behind it, so the new packet is cleared first: it still
    // holds the words of its last use.
    std::memset(p.d, 0, sizeof(p.d));
    p.d[MSCP_W_LEN] = 32;
    p.d[MSCP_W_TYPE] = static_cast<uint16_t>(cp->cls->response_type);
    p.d[MSCP_W_UNIT] = static_cast<uint16_t>(cp->drv[drive].plug);
    unit_fields(cp, pkt, drive);
    p.d[MSCP_W_OPC] = 0x0040;
    p.d[MSCP_W_STS] = 0;
    return mscp_putpkt(cp, pkt, true);
}

int32_t mscp_take_current(MSCP_PORT* cp, int32_t drive) {
    MSCP_DRIVE& d = cp->drv[drive];
    int32_t pkt = d.cpkt & (MSCP_PACKETS - 1);
    d.cpkt = 0;
    return pkt;
}

void mscp_next_queued(MSCP_PORT* cp, int32_t drive) {
    if (cp->drv[drive].pktq) sim_activate(&cp->units[MSCP_QUEUE_UNIT], cp->cls->qtime);
}

// ---------------------------------------------------------------------------
// SET and SHOW of a drive

t_stat mscp_set_plug(MSCP_CLASS* cls, UNIT* uptr, const char* text) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(cls, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    if (text == nullptr || *text == '\0') return sim_print_msg(SCPE_ARG, "Must specify UNIT=value\n");
    bool digits = true;
    for (const char* s = text; *s; s++) digits = digits && *s >= '0' && *s <= '9';
    const char* end = nullptr;
    t_value v = digits ? sim_text_to_value(text, &end, 10) : 0;
    // Five digits can still spell 99999, so the range is checked as well as the length. The digit
    // test comes first and keeps signs and other characters away from the conversion.
    if (!digits || std::strlen(text) > 5 || v > MSCP_PLUG_MAX)
        return sim_print_msg(SCPE_ARG, "Invalid Unit Plug Number: %s\n", text);
    int32_t plug = static_cast<int32_t>(v);
    if (cp->drv[drive].plug == plug) return SCPE_OK;
    // Plug numbers must be unique within a controller, because mscp_find_unit returns the first
    // match and a second drive with the same number could not be reached.
    for (int32_t i = 0; i < MSCP_DRIVES; i++)
        if (i != drive && cp->drv[i].plug == plug)
            return sim_print_msg(SCPE_ARG, "Unit Plug %d Already In Use on %s\n", plug,
                                 sim_unit_display_name(&cp->units[i]));
    cp->drv[drive].plug = plug;
    mscp_update_max_plug(cp);
    return SCPE_OK;
}

t_stat mscp_show_plug(MSCP_CLASS* cls, FILE* st, const UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(cls, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    std::fprintf(st, "UNIT=%d", cp->drv[drive].plug);
    return SCPE_OK;
}

t_stat mscp_show_drive_queue(MSCP_CLASS* cls, FILE* st, const UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(cls, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    mscp_show_unitq(st, cp, drive);
    return SCPE_OK;
}

void mscp_help_modifiers(FILE* st, const DEVICE* dptr) {
    for (const MODIFIER* m = dptr->modifiers; m->mask != 0; ++m) {
        const char* name = m->set_name ? m->set_name : m->show_name;
        if (name != nullptr && m->help != nullptr)
            std::fprintf(st, "  %s %s%-22s %s\n", m->set_name ? "set" : "show", dptr->name,
                         (std::string(" ") + name).c_str(), m->help);
    }
}

// ---------------------------------------------------------------------------
// Packets and rings

bool mscp_fatal(MSCP_PORT* cp, int32_t err) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_fatal\n", pfx(cp));
    MSCP_DBG(cp, cp->cls->dbg_req, "fatal err=%X\n", static_cast<uint32_t>(err));
    // The reset must come first, since it sets SA and the state back to their starting values. The
    // error is stored afterwards: code 5 leaves 0x8005 in SA. The result is false so that callers
    // can return it directly.
    cp->cls->reset(cp);
    cp->perr = err;
    cp->sa = 0x8000 | err;
    cp->csta = MSCP_CST_DEAD;
    return false;
}

bool mscp_fetch_command(MSCP_PORT* cp, int32_t* pkt) {
    *pkt = 0;
    uint32_t desc;
    if (!dma_rd32(static_cast<uint32_t>(cp->cq_ba + cp->cq_idx), &desc)) return mscp_fatal(cp, MSCP_PE_QRE);
    // An empty ring is not an error: the result is true with packet 0, and callers must test both.
    if ((desc & MSCP_DESC_OWN) == 0) return true;
    int32_t p;
    if (!mscp_alloc_packet(cp, &p)) return false;
    // The host timer stops while the port has work in hand; mscp_putpkt restarts it when the last
    // busy packet has gone out.
    cp->hat = 0;
    // The descriptor points at the message text, and the length and type words lie 4 bytes before
    // it: 0x1004 leads to a transfer from 0x1000.
    uint32_t addr = ((desc & MSCP_DESC_ADDR) - 4) & MSCP_DESC_ADDR_MASK;
    if (uba_dma_rd_words(addr, 2 * MSCP_PKT_WORDS, cp->pak[p].d) != 0) return mscp_fatal(cp, MSCP_PE_PRE);
    // The slot goes back to the host only after the packet has been copied, because from then on
    // the host may reuse the buffer.
    if (!mscp_return_descriptor(cp, cp->cq_ba, cp->cq_lnt, &cp->cq_idx, cp->cq_ioff, desc)) return false;
    *pkt = p;
    return true;
}

bool mscp_putpkt(MSCP_PORT* cp, int32_t pkt, bool at_tail) {
    if (pkt == 0) return true;
    MSCP_PKT& p = cp->pak[pkt];
    MSCP_DBG(cp, cp->cls->dbg_req, "rsp=%04X, sts=%04X\n", p.d[MSCP_W_OPC], p.d[MSCP_W_STS]);
    uint32_t desc;
    if (!dma_rd32(static_cast<uint32_t>(cp->rq_ba + cp->rq_idx), &desc)) return mscp_fatal(cp, MSCP_PE_QRE);
    // The host has no free response slot. The packet is kept and stays counted as busy, and the
    // queue service is scheduled to try again.
    if ((desc & MSCP_DESC_OWN) == 0) {
        if (at_tail)
            mscp_queue_tail(cp, &cp->rspq, pkt);
        else {
            p.link = static_cast<uint16_t>(cp->rspq);
            cp->rspq = pkt;
        }
        sim_activate(&cp->units[MSCP_QUEUE_UNIT], cp->cls->qtime);
        return true;
    }
    // Credits travel only with END messages of type 0. The extra one returns the credit the
    // command used. From 15 after a reset, the first END carries 14 + 1 = 15, the second 1 + 1 =
    // 2, and later ones 1.
    if ((p.d[MSCP_W_TYPE] & 0xFF) < 16 && (p.d[MSCP_W_OPC] & MSCP_OP_END)) {
        int32_t granted = std::min(cp->credits, CREDITS_MAX);
        cp->credits -= granted;
        p.d[MSCP_W_TYPE] = static_cast<uint16_t>(p.d[MSCP_W_TYPE] | (granted + 1));
    }
    // The message length is ours, but keep the write within the packet.
    int32_t length = std::min(static_cast<int32_t>(p.d[MSCP_W_LEN]) + 4, 2 * MSCP_PKT_WORDS);
    uint32_t addr = ((desc & MSCP_DESC_ADDR) - 4) & MSCP_DESC_ADDR_MASK;
    if (uba_dma_wr_words(addr, length, p.d) != 0) return mscp_fatal(cp, MSCP_PE_PWE);
    p.link = static_cast<uint16_t>(cp->freq);
    cp->freq = pkt;
    // The timer is reloaded once no packet is busy, for then the next move is the host's.
    if (--cp->pbsy <= 0) {
        cp->pbsy = 0;
        cp->hat = cp->htmo;
    }
    return mscp_return_descriptor(cp, cp->rq_ba, cp->rq_lnt, &cp->rq_idx, cp->rq_ioff, desc);
}

bool mscp_alloc_packet(MSCP_PORT* cp, int32_t* pkt) {
    *pkt = 0;
    // Running out of packets is fatal. On success the packet belongs to the caller, who must pass
    // it on to mscp_putpkt or a list, or it is lost until the next reset.
    if (cp->freq == 0) return mscp_fatal(cp, MSCP_PE_NSR);
    int32_t p = mscp_dequeue_head(cp, &cp->freq);
    cp->pbsy++;
    *pkt = p;
    return true;
}

void mscp_fill_response(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length,
                        int32_t type) {
    MSCP_PKT& p = cp->pak[pkt];
    p.d[MSCP_W_OPC] = static_cast<uint16_t>(opcode);
    p.d[MSCP_W_STS] = static_cast<uint16_t>(status);
    p.d[MSCP_W_LEN] = static_cast<uint16_t>(length);
    // This overwrites the whole type word, so the credit bits and the connection byte start at
    // zero; mscp_putpkt adds the credits later.
    p.d[MSCP_W_TYPE] = static_cast<uint16_t>(type << 4);
}

void mscp_queue_tail(MSCP_PORT* cp, int32_t* list, int32_t pkt) {
    cp->pak[pkt].link = 0;
    if (*list == 0) {
        *list = pkt;
        return;
    }
    int32_t p = *list;
    // A list holds at most the 31 usable packets; the bound guards a link
    // word deposited into a loop.
    for (int32_t n = 0; cp->pak[p].link != 0 && n < MSCP_PACKETS; n++) p = cp->pak[p].link & (MSCP_PACKETS - 1);
    cp->pak[p].link = static_cast<uint16_t>(pkt);
}

int32_t mscp_dequeue_head(MSCP_PORT* cp, int32_t* list) {
    int32_t p = *list & (MSCP_PACKETS - 1);
    if (p == 0) {
        *list = 0;
        return 0;
    }
    *list = cp->pak[p].link & (MSCP_PACKETS - 1);
    cp->pak[p].link = 0;
    return p;
}

bool mscp_plf(MSCP_PORT* cp, int32_t err) {
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_plf\n", pfx(cp));
    int32_t pkt;
    if (!mscp_alloc_packet(cp, &pkt)) return false;
    MSCP_PKT& p = cp->pak[pkt];
    std::memset(p.d, 0, sizeof(p.d));
    p.d[MSCP_W_LEN] = 24;
    // The type bits in the low byte are nonzero, so mscp_putpkt grants no credits with this
    // datagram.
    p.d[MSCP_W_TYPE] = 0xFF10;
    p.d[MSCP_W_OPC] = 0x0100;
    p.d[MSCP_W_STS] = 0x000A;
    p.d[11] = static_cast<uint16_t>(0x0100 | cp->cls->ctrl_model(cp));
    p.d[12] = static_cast<uint16_t>(cp->cls->ctrl_version);
    p.d[13] = static_cast<uint16_t>(err);
    return mscp_putpkt(cp, pkt, true);
}

bool mscp_log_start(MSCP_PORT* cp, int32_t pkt, int32_t length, int32_t format, int32_t status, int32_t* dg) {
    *dg = 0;
    // If the host has not enabled error logs, the result is true with datagram 0, so a caller must
    // test the number before filling in its own fields.
    if ((cp->cflgs & MSCP_CF_LOG) == 0) return true;
    if (!mscp_alloc_packet(cp, dg)) return false;
    const MSCP_PKT& c = cp->pak[pkt];
    MSCP_PKT& p = cp->pak[*dg];
    std::memset(p.d, 0, sizeof(p.d));
    p.d[MSCP_W_LEN] = static_cast<uint16_t>(length);
    p.d[MSCP_W_TYPE] = static_cast<uint16_t>(0x0010 | cp->cls->response_type);
    // Words 2 to 4 are copied from the command so that the host can match the log entry to it.
    p.d[2] = c.d[2];
    p.d[3] = c.d[3];
    p.d[4] = c.d[4];
    p.d[MSCP_W_OPC] = static_cast<uint16_t>(format);
    p.d[MSCP_W_STS] = static_cast<uint16_t>(status);
    p.d[11] = static_cast<uint16_t>(0x0100 | cp->cls->ctrl_model(cp));
    p.d[12] = static_cast<uint16_t>(cp->cls->ctrl_version);
    return true;
}

bool mscp_hbe(MSCP_PORT* cp, int32_t pkt, bool* sent) {
    *sent = false;
    MSCP_DBG(cp, cp->cls->dbg_trace, "%s_hbe\n", pfx(cp));
    int32_t dg;
    if (!mscp_log_start(cp, pkt, 28, 0x0101, MSCP_ST_HNXM, &dg)) return false;
    if (dg == 0) return true;
    MSCP_PKT& p = cp->pak[dg];
    p.d[14] = cp->pak[pkt].d[MSCP_W_WBAL];
    p.d[15] = cp->pak[pkt].d[MSCP_W_WBAH];
    *sent = true;
    return mscp_putpkt(cp, dg, true);
}

// ---------------------------------------------------------------------------
// Mapped-buffer DMA. A buffer address with bit 31 set is described by a
// page table at the map base: one DMA call per page.

namespace {

enum class Xfer { rd_bytes, rd_words, wr_words };

// The page-table entry for buffer address a: a longword of simulated
// physical memory, read as the processor would.
uint32_t mscp_map_pte(uint32_t map, uint32_t a) {
    // The page number is the address above its 9 offset bits, without bit 31, and each entry takes
    // 4 bytes: 0x80000600 is page 3, so its entry is at map + 12.
    uint32_t pa = map + ((a >> 9) & 0x3FFFFF) * 4;
    if (pa < vax_cpu.mem_size && pa + 4 <= vax_cpu.mem_size) {
        uint32_t v;
        std::memcpy(&v, vax_cpu.mem + pa, 4);
        return v;
    }
    if (pa >= UBA_WINDOW_BASE && pa < UBA_WINDOW_END) {
        std::printf(">>UBA: invalid read mask, pa = %x, lnt = %d\n", pa, 4);
        return 0;
    }
    // A BI node window would take a machine check on a processor read; a
    // controller service cannot, so an entry there reads as invalid.
    if (pa >= SYS_BI_BASE && pa < SYS_BI_END) return 0;
    return static_cast<uint32_t>(cpu_io_read(pa & ~3u, 4));
}

int32_t one_dma(Xfer kind, uint32_t ua, int32_t n, uint8_t* buf) {
    switch (kind) {
    case Xfer::rd_bytes: return uba_dma_rd_bytes(ua, n, buf);
    case Xfer::rd_words: return uba_dma_rd_words(ua, n, reinterpret_cast<uint16_t*>(buf));
    case Xfer::wr_words: return uba_dma_wr_words(ua, n, reinterpret_cast<const uint16_t*>(buf));
    }
    return n;
}

int32_t mscp_map_xfer(Xfer kind, uint32_t ba, int32_t count, uint8_t* buf, uint32_t map) {
    // Without bit 31 the address is a plain Unibus address and the whole count goes out in one
    // call.
    if ((ba & 0x80000000u) == 0) return one_dma(kind, ba, count, buf);
    int32_t done = 0;
    while (done < count) {
        uint32_t a = ba + static_cast<uint32_t>(done);
        uint32_t pte = mscp_map_pte(map, a);
        // The entry's frame number replaces the page number and the offset is kept: entry
        // 0x80000123 with address 0x80000610 gives 0x24600 + 0x10 = 0x24610.
        uint32_t pa = ((pte << 9) & 0x3FFFFFFF) | (a & 0x1FF);
        // An entry without its valid bit, or a resulting address of zero, ends the transfer; what
        // was moved before it still counts.
        if ((pte & 0x80000000u) == 0 || pa == 0) break;
        // Each call stays within one page, since neighbouring pages may map to distant frames.
        // 1000 bytes from 0x800005F0 are moved as 16, 512 and 472.
        int32_t n = std::min(count - done, static_cast<int32_t>(512 - (a & 0x1FF)));
        int32_t left = one_dma(kind, pa, n, buf + done);
        done += n - left;
        if (left != 0) break;
    }
    return count - done;
}

}  // namespace

int32_t mscp_map_rd_bytes(uint32_t ba, int32_t count, uint8_t* buffer, uint32_t map) {
    return mscp_map_xfer(Xfer::rd_bytes, ba, count, buffer, map);
}
int32_t mscp_map_rd_words(uint32_t ba, int32_t count, uint16_t* buffer, uint32_t map) {
    return mscp_map_xfer(Xfer::rd_words, ba, count, reinterpret_cast<uint8_t*>(buffer), map);
}
int32_t mscp_map_wr_words(uint32_t ba, int32_t count, const uint16_t* buffer, uint32_t map) {
    // The cast only lets the write share the common path; for wr_words the buffer is read and not
    // changed.
    return mscp_map_xfer(Xfer::wr_words, ba, count, reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(buffer)), map);
}

// ---------------------------------------------------------------------------
// Displays

void mscp_show_pkt(FILE* st, const MSCP_PORT* cp, int32_t pkt) {
    const MSCP_PKT& p = cp->pak[pkt];
    int32_t w1 = p.d[MSCP_W_TYPE];
    std::fprintf(st, "packet %d, credits = %d, type = %d, cid = %d\n", pkt, w1 & 0xF, (w1 >> 4) & 0xF,
                 (w1 >> 8) & 0xFF);
    for (int32_t row = 0; row < 24; row += 8) {
        std::fprintf(st, " %2d:", row);
        for (int32_t i = row; i < row + 8; i++) std::fprintf(st, " %04x", p.d[i]);
        std::fputc('\n', st);
    }
}

namespace {

void show_ring(FILE* st, int32_t ba, int32_t idx, int32_t lnt) {
    std::fprintf(st, "ring, base = %x, index = %d, length = %d\n", static_cast<uint32_t>(ba), idx >> 2, lnt >> 2);
    for (int32_t i = 0; i < lnt >> 2; i++) {
        uint32_t desc;
        // The descriptors are read from the host's memory at the time of the display, and the
        // first one that cannot be read ends the list.
        if (!dma_rd32(static_cast<uint32_t>(ba + 4 * i), &desc)) {
            std::fprintf(st, " %3d: non-existent memory\n", i);
            break;
        }
        std::fprintf(st, " %3d: %08x\n", i, desc);
    }
}

}  // namespace

void mscp_show_ctrl(FILE* st, MSCP_PORT* cp, int32_t value) {
    if (cp->csta != MSCP_CST_UP) {
        std::fputs("Controller is not initialized\n", st);
        return;
    }
    // The bits of value select the parts and can be combined: 1 shows the rings, 2 the free queue,
    // 4 the response queue, 8 the drives. A value of 15 shows everything.
    if (value & 1) {
        if (cp->pip)
            std::fprintf(st, "Polling in progress, host timer = %d\n", cp->hat);
        else
            std::fprintf(st, "Host timer = %d\n", cp->hat);
        std::fputs("Command ", st);
        show_ring(st, cp->cq_ba, cp->cq_idx, cp->cq_lnt);
        std::fputs("Response ", st);
        show_ring(st, cp->rq_ba, cp->rq_idx, cp->rq_lnt);
    }
    if (value & 2) {
        if (cp->freq) {
            int32_t n = 0;
            for (int32_t p = cp->freq; p != 0 && n < MSCP_PACKETS; p = cp->pak[p].link & (MSCP_PACKETS - 1), n++) {
                if (n == 0)
                    std::fprintf(st, "Free queue = %d", p);
                else if (n % 16 == 0)
                    std::fprintf(st, ",\n %d", p);
                else
                    std::fprintf(st, ", %d", p);
            }
            std::fputc('\n', st);
        } else {
            std::fputs("Free queue is empty\n", st);
        }
    }
    if (value & 4) {
        if (cp->rspq) {
            int32_t n = 0;
            for (int32_t p = cp->rspq; p != 0 && n < MSCP_PACKETS; p = cp->pak[p].link & (MSCP_PACKETS - 1), n++) {
                std::fputs("Response ", st);
                mscp_show_pkt(st, cp, p);
            }
        } else {
            std::fputs("Response queue is empty\n", st);
        }
    }
    if (value & 8)
        for (int32_t i = 0; i < MSCP_DRIVES; i++) mscp_show_unitq(st, cp, i);
}

void mscp_show_unitq(FILE* st, MSCP_PORT* cp, int32_t drive) {
    if (cp->csta != MSCP_CST_UP) {
        std::fputs("Controller is not initialized\n", st);
        return;
    }
    const UNIT* uptr = &cp->units[drive];
    const MSCP_DRIVE& d = cp->drv[drive];
    // A drive that is not online shows no queue; an attached one is reported as available, one
    // without a file as offline.
    if ((uptr->flags & cp->cls->unit_online) == 0) {
        if (uptr->flags & UNIT_ATTACHED)
            std::fprintf(st, "Unit %d is available\n", drive);
        else
            std::fprintf(st, "Unit %d is offline\n", drive);
        return;
    }
    if (d.cpkt) {
        std::fprintf(st, "Unit %d current ", drive);
        mscp_show_pkt(st, cp, d.cpkt & (MSCP_PACKETS - 1));
        int32_t n = 0;
        for (int32_t p = d.pktq; p != 0 && n < MSCP_PACKETS; p = cp->pak[p].link & (MSCP_PACKETS - 1), n++) {
            std::fprintf(st, "Unit %d queued ", drive);
            mscp_show_pkt(st, cp, p);
        }
    } else {
        std::fprintf(st, "Unit %d queues are empty\n", drive);
    }
}
