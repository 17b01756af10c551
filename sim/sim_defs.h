// Common types of the simulator: status codes, the device, unit, register,
// modifier and command-table records, flag words and switch bits.
//
// Every component of the control program, the machine and the device models
// includes this header. The records are plain aggregates so that devices can
// describe themselves with static tables (designated initialisers) at the end
// of their source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Scalar types

using t_stat = int32_t;    // status code returned by every routine
using t_addr = uint64_t;   // simulated address
using t_value = uint64_t;  // simulated data value
using t_svalue = int64_t;  // signed data value

// ---------------------------------------------------------------------------
// Status codes. 0 is success; 1-63 are machine stop codes (texts in
// machine_stop_texts); 64-111 are the framework codes below, in the order of
// their entries in the status table.

constexpr t_stat SCPE_OK = 0;
constexpr t_stat STATUS_BASE = 64;

enum : t_stat {
    SCPE_NXM = STATUS_BASE,  // 64 Address space exceeded
    SCPE_UNATT,              // 65 Unit not attached
    SCPE_IOERR,              // 66 I/O error
    SCPE_CSUM,               // 67 Checksum error
    SCPE_FMT,                // 68 Format error
    SCPE_NOATT,              // 69 Unit not attachable
    SCPE_OPENERR,            // 70 File open error
    SCPE_MEM,                // 71 Memory exhausted
    SCPE_ARG,                // 72 Invalid argument
    SCPE_STEP,               // 73 Step expired
    SCPE_UNK,                // 74 Unknown command
    SCPE_RO,                 // 75 Read only argument
    SCPE_INCOMP,             // 76 Command not completed
    SCPE_STOP,               // 77 Simulation stopped
    SCPE_EXIT,               // 78 Goodbye
    SCPE_TTIERR,             // 79 Console input I/O error
    SCPE_TTOERR,             // 80 Console output I/O error
    SCPE_EOF,                // 81 End of file
    SCPE_REL,                // 82 Relocation error
    SCPE_NOPARAM,            // 83 No settable parameters
    SCPE_ALATT,              // 84 Unit already attached
    SCPE_TIMER,              // 85 Hardware timer error
    SCPE_SIGERR,             // 86 Signal handler setup error
    SCPE_TTYERR,             // 87 Console terminal setup error
    SCPE_SUB,                // 88 Subscript out of range
    SCPE_NOFNC,              // 89 Command not allowed
    SCPE_UDIS,               // 90 Unit disabled
    SCPE_NORO,               // 91 Read only operation not allowed
    SCPE_INVSW,              // 92 Invalid switch
    SCPE_MISVAL,             // 93 Missing value
    SCPE_2FARG,              // 94 Too few arguments
    SCPE_2MARG,              // 95 Too many arguments
    SCPE_NXDEV,              // 96 Non-existent device
    SCPE_NXUN,               // 97 Non-existent unit
    SCPE_NXREG,              // 98 Non-existent register
    SCPE_NXPAR,              // 99 Non-existent parameter
    SCPE_NEST,               // 100 Nested DO command limit exceeded
    SCPE_IERR,               // 101 Internal error
    SCPE_MTRLNT,             // 102 Invalid magtape record length
    SCPE_LOST,               // 103 Console Telnet connection lost
    SCPE_TTMO,               // 104 Console Telnet connection timed out
    SCPE_STALL,              // 105 Console Telnet output stall
    SCPE_AFAIL,              // 106 Assertion failed
    SCPE_INVREM,             // 107 Invalid remote console command
    SCPE_EXPECT,             // 108 Expect matched
    SCPE_AMBREG,             // 109 Ambiguous register name
    SCPE_REMOTE,             // 110 remote console command
    SCPE_INVEXPR,            // 111 invalid expression
};
constexpr t_stat SCPE_MAX_ERR = SCPE_INVEXPR;

constexpr t_stat STATUS_CHAR = 0x10000000;        // bits 0-7 carry a character
constexpr t_stat STATUS_BREAK = 0x20000000;       // character came with a BREAK
constexpr t_stat STATUS_NO_MESSAGE = 0x40000000;  // message already shown
constexpr t_stat STATUS_CODE_MASK = static_cast<t_stat>(0x8FFFFFFFu);

inline constexpr t_stat status_code(t_stat r) { return r & STATUS_CODE_MASK; }

// ---------------------------------------------------------------------------
// Switch word: letters A-Z are bits 0-25; the framework's own bits above them.

constexpr uint32_t SWMASK(char c) { return 1u << (((c) | 0x20) - 'a'); }
constexpr uint32_t SWITCH_HIDE = 1u << 26;          // EXAMINE STATE skips hidden registers
constexpr uint32_t SWITCH_INTERNAL = 1u << 27;      // access by SAVE and RESTORE
constexpr uint32_t SWITCH_REGISTER = 1u << 28;      // symbolic print/parse of a register
constexpr uint32_t SWITCH_STOP_MESSAGE = 1u << 29;  // examine/print for the stop message
constexpr uint32_t SWITCH_SHUTDOWN = 1u << 30;      // detach at program exit

// ---------------------------------------------------------------------------
// Records

struct UNIT;
struct DEVICE;
struct REGISTER;
struct TMXR;

struct BITFIELD {
    const char* name;                // empty text: unnamed filler; NULL ends the table
    int32_t offset;                  // bit position; -1: right after the previous field
    uint32_t width;                  // bits
    const char* const* value_names;  // indexed by the field value, or NULL
    const char* format;              // print format of the value, or NULL for "0x%X"
};

struct DEBTAB {
    const char* name;  // NULL ends the table
    uint32_t mask;
    const char* description;
};

struct BRKTYPE {
    uint32_t types;  // switch-letter set; 0 ends the table
    const char* description;
};

using UNIT_SERVICE = t_stat (*)(UNIT*);

struct UNIT {
    UNIT* next = nullptr;              // event-queue link; NULL when not queued
    UNIT_SERVICE service = nullptr;    // event service routine
    std::string file_name;             // attached file name
    FILE* file = nullptr;              // open attached file
    void* file_buffer = nullptr;       // whole-file image of buffered units
    uint32_t high_water = 0;           // elements of the buffer holding data
    int32_t delta_time = 0;            // delay relative to the previous queued unit
    uint32_t flags = 0;                // UNIT_* flags
    uint32_t dyn_flags = 0;            // UNIT_DYN_* flags
    uint64_t capacity = 0;             // capacity in elements
    uint64_t pos = 0;                  // file position
    void (*flush_hook)(UNIT*) = nullptr;
    int32_t data_word = 0;
    int32_t delay = 0;
    int32_t dev_word1 = 0;
    int32_t dev_word2 = 0;
    int32_t dev_word3 = 0;
    int32_t dev_word4 = 0;
    void* dev_ptr1 = nullptr;
    void* dev_ptr2 = nullptr;          // DISK_CONTEXT or TAPE_CONTEXT
    uint16_t dev_short1 = 0;
    uint16_t dev_short2 = 0;
    TMXR* mux = nullptr;               // owning multiplexer of a multiplexer unit
    int32_t (*cancel_hook)(UNIT*) = nullptr;
    double usecs_remaining = 0;        // microseconds still to wait after the event fires
    std::string display_name;          // cached display name
    DEVICE* device = nullptr;          // cached owning device
    uint32_t debug_mask = 0;
    void (*completion_hook)(UNIT*) = nullptr;
    int32_t (*is_active_hook)(UNIT*) = nullptr;
    UNIT* async_next = nullptr;        // posting list / wall-clock queue link
    int32_t async_delay = 0;
    t_stat (*async_activate)(UNIT*, int32_t) = nullptr;
    double due_wall_ms = 0;
    double due_sim_time = 0;
    double usecs_delay = 0;
};

// A unit with a service routine, flags and capacity: the usual static form.
inline UNIT UDATA(UNIT_SERVICE service, uint32_t flags, uint64_t capacity) {
    UNIT u;
    u.service = service;
    u.flags = flags;
    u.capacity = capacity;
    return u;
}

// UNIT_* flags
constexpr uint32_t UNIT_ATTACHABLE = 0x1;
constexpr uint32_t UNIT_READ_ONLY = 0x2;
constexpr uint32_t UNIT_FIXED = 0x4;
constexpr uint32_t UNIT_SEQUENTIAL = 0x8;
constexpr uint32_t UNIT_ATTACHED = 0x10;
constexpr uint32_t UNIT_KIB = 0x20;
constexpr uint32_t UNIT_LOAD_BUFFER = 0x40;
constexpr uint32_t UNIT_ALLOC_BUFFER = 0x80;
constexpr uint32_t UNIT_BUFFERED = 0x100;
constexpr uint32_t UNIT_READ_ONLY_OK = 0x200;
constexpr uint32_t UNIT_CAN_DISABLE = 0x400;
constexpr uint32_t UNIT_DISABLED = 0x800;
constexpr uint32_t UNIT_IDLE_CAPABLE = 0x4000;
constexpr uint32_t UNIT_DEVICE_BITS_SHIFT = 16;  // bits 16-30 belong to the device
constexpr uint32_t UNIT_DEVICE_BITS = 0x7FFF0000;
constexpr uint32_t UNIT_RESTORE_MASK = 0x7FFF0800;

// UNIT_DYN_* flags
constexpr uint32_t UNIT_DYN_REATTACH = 0x1;
constexpr uint32_t UNIT_DYN_POLLED = 0x2;
constexpr uint32_t UNIT_DYN_NO_FILE_IO = 0x4;  // unit's data is not reachable as a file
constexpr uint32_t UNIT_DYN_VERIFIED = 0x8;
constexpr uint32_t UNIT_DYN_TIMER = 0x10;
constexpr uint32_t UNIT_DYN_TAPE_MARK = 0x20;
constexpr uint32_t UNIT_DYN_DENSITY = 0x380;
constexpr uint32_t UNIT_DYN_MUX_ATTACHED = 0x10000000;

struct REGISTER {
    const char* name;               // NULL ends the table; matched case-sensitively
    void* storage;                  // address of element 0
    uint32_t radix;
    uint32_t width;                 // bits per element, 1-64
    uint32_t bit_offset;
    uint32_t depth;                 // elements; below 2 means a scalar
    const char* description;
    const BITFIELD* bit_fields;
    // Circular arrays: physical index of element 0. Held by the device and
    // moved as the ring advances, so the table points at it.
    int32_t* queue_index;
    uint32_t element_size;          // stride of structure arrays
    uint32_t flags;                 // REG_* flags
};

// REG_* flags
constexpr uint32_t REG_FORMAT_MASK = 0x3;
constexpr uint32_t REG_READ_ONLY = 0x4;
constexpr uint32_t REG_HIDDEN = 0x8;
constexpr uint32_t REG_NONZERO = 0x10;
constexpr uint32_t REG_UNIT_ARRAY = 0x20;
constexpr uint32_t REG_STRUCT_ARRAY = 0x40;
constexpr uint32_t REG_CIRCULAR = 0x80;
constexpr uint32_t REG_SYMBOLIC = 0x100;
constexpr uint32_t REG_ADDRESS = 0x200;
constexpr uint32_t REG_NATURAL = 0x400;
constexpr uint32_t REG_USER_BITS = 0xFFFF0000;  // symbolic, passed to the machine

// Print formats
constexpr uint32_t FMT_ZERO_FILL = 0;
constexpr uint32_t FMT_SPACE_FILL = 1;
constexpr uint32_t FMT_COMMAS = 2;
constexpr uint32_t FMT_NO_FILL = 3;
constexpr uint32_t FMT_SIGNED_COMMAS = 6;
constexpr uint32_t FMT_SIGNED = 7;

// Register table helpers: scalar in a radix, one-bit flag, array.
constexpr REGISTER REGDATA(const char* name, void* storage, uint32_t radix, uint32_t width,
                           uint32_t offset, uint32_t depth, const char* desc,
                           uint32_t flags = 0, const BITFIELD* fields = nullptr) {
    return REGISTER{name, storage, radix, width, offset, depth, desc, fields, nullptr, 0, flags};
}
constexpr REGISTER HRDATA(const char* name, void* storage, uint32_t width, const char* desc,
                          uint32_t flags = 0) {
    return REGDATA(name, storage, 16, width, 0, 1, desc, flags);
}
constexpr REGISTER ORDATA(const char* name, void* storage, uint32_t width, const char* desc,
                          uint32_t flags = 0) {
    return REGDATA(name, storage, 8, width, 0, 1, desc, flags);
}
constexpr REGISTER DRDATA(const char* name, void* storage, uint32_t width, const char* desc,
                          uint32_t flags = 0) {
    return REGDATA(name, storage, 10, width, 0, 1, desc, flags);
}
constexpr REGISTER FLDATA(const char* name, void* storage, uint32_t bit, const char* desc,
                          uint32_t flags = 0) {
    return REGDATA(name, storage, 2, 1, bit, 1, desc, flags);
}
constexpr REGISTER BRDATA(const char* name, void* storage, uint32_t radix, uint32_t width,
                          uint32_t depth, const char* desc, uint32_t flags = 0) {
    return REGDATA(name, storage, radix, width, 0, depth, desc, flags);
}
constexpr REGISTER REG_END{};

struct MODIFIER {
    uint32_t mask;           // unit-flag mask, or MOD_EXTENDED with MOD_* bits; 0 ends
    int32_t value;           // flag value; argument of the routines
    const char* show_name;   // printed by SHOW, or NULL
    const char* set_name;    // accepted by SET, or NULL (not settable)
    t_stat (*set_action)(UNIT*, int32_t value, const char* text, void* context);
    t_stat (*show_action)(FILE*, UNIT*, int32_t value, const void* context);
    void* context;
    const char* help;
};

// MOD_* bits
constexpr uint32_t MOD_EXTENDED = 0x80000000;
constexpr uint32_t MOD_DEVICE = 0x1;
constexpr uint32_t MOD_UNIT = 0x2;
constexpr uint32_t MOD_VALUE_REQUIRED = 0x4;
constexpr uint32_t MOD_VALUE_OPTIONAL = 0x8;
constexpr uint32_t MOD_NAMED_ONLY = 0x10;
constexpr uint32_t MOD_KEEP_CASE = 0x20;
constexpr uint32_t MOD_QUOTED = 0x40;
constexpr uint32_t MOD_SHOW_ARG = 0x80;

using DEVICE_HELP = t_stat (*)(FILE*, DEVICE*, UNIT*, int32_t flag, const char* topic);

struct DEVICE {
    const char* name;
    UNIT* units;
    REGISTER* registers;
    MODIFIER* modifiers;
    uint32_t unit_count;
    uint32_t addr_radix;
    uint32_t addr_width;
    uint32_t addr_incr;
    uint32_t data_radix;
    uint32_t data_width;
    t_stat (*examine)(t_value* value, t_addr addr, UNIT*, uint32_t switches);
    t_stat (*deposit)(t_value value, t_addr addr, UNIT*, uint32_t switches);
    t_stat (*reset)(DEVICE*);
    t_stat (*boot)(int32_t unit_number, DEVICE*);
    t_stat (*attach)(UNIT*, const char* text);
    t_stat (*detach)(UNIT*);
    void* context;            // the BUSINFO record of bus devices
    uint32_t flags;           // DEVICE_* flags
    uint32_t debug_mask;
    DEBTAB* debug_flags;
    t_stat (*set_mem_size)(UNIT*, int32_t value, const char* text, void* context);
    const char* logical_name; // ASSIGN name or NULL (owned by the attach code)
    DEVICE_HELP help;
    DEVICE_HELP attach_help;
    void* help_context;       // multiplexer devices: their TMXR
    const char* (*description)(DEVICE*);
    BRKTYPE* break_types;
};

// DEVICE_* flags
constexpr uint32_t DEVICE_DISABLED = 0x1;
constexpr uint32_t DEVICE_CAN_DISABLE = 0x2;
constexpr uint32_t DEVICE_MEM_RESIZABLE = 0x4;
constexpr uint32_t DEVICE_DEBUG = 0x8;
constexpr uint32_t DEVICE_TYPE_MASK = 0xF0;
constexpr uint32_t DEVICE_TYPE_DISK = 0x10;
constexpr uint32_t DEVICE_TYPE_TAPE = 0x20;
constexpr uint32_t DEVICE_TYPE_MUX = 0x30;
constexpr uint32_t DEVICE_TYPE_ETHERNET = 0x50;
constexpr uint32_t DEVICE_SECTORS = 0x100;
constexpr uint32_t DEVICE_NO_REATTACH = 0x200;
constexpr uint32_t DEVICE_NO_SAVE = 0x800;
constexpr uint32_t DEVICE_MACHINE_BITS = 0x7FFF0000;
constexpr uint32_t DEVICE_RESTORE_MASK = 0x7FFF0001;

struct CMDTAB {
    const char* name;  // NULL ends the table
    t_stat (*action)(int32_t arg, const char* text);
    int32_t arg;
    const char* help;       // leading "*": topic path into help_base
    const char* help_base;  // NULL: the built-in help
    void (*message)(const char* command, t_stat status);
};

// SET and SHOW sub-command rows. A SET table fills set_action, a SHOW table
// show_action.
struct SUBTAB {
    const char* name;  // NULL ends the table
    t_stat (*set_action)(DEVICE*, UNIT*, int32_t arg, const char* text);
    t_stat (*show_action)(FILE*, DEVICE*, UNIT*, int32_t arg, const char* text);
    int32_t arg;
    const char* help;
};

// Storage bytes for n data bytes, n = 0..8.
inline constexpr uint32_t size_table[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};

// ---------------------------------------------------------------------------
// Machine interface: supplied by the machine (the VAX 8200 in the shipped
// binary, a small test machine in the control program's tests).

extern const char* machine_name;
extern DEVICE* machine_device_list[];  // NULL-terminated; entry 0 is the default device
extern REGISTER* machine_pc_register;
extern int32_t machine_examine_max;
extern const char* machine_stop_texts[64];
extern void (*machine_init_hook)();
t_stat cpu_execute();
t_stat vax_print_symbolic(FILE* st, t_value* values, t_addr addr, UNIT* uptr, uint32_t sw);
t_stat vax_parse_symbolic(const char* text, t_addr addr, UNIT* uptr, t_value* values,
                          uint32_t sw);
t_stat sys_load_image(FILE* st, const char* text, int32_t flag, int32_t dump);
