// The multiplexer library's ATTACH help: what ATTACH text a multiplexer
// device takes, worded for one-line or multi-line devices, with or without
// modem control, and with speeds set by ATTACH or by the simulated system.
// The examples use this host's names (/dev/ttyS0, 127.0.0.1:port).
#include "scp.h"
#include "sim_print.h"
#include "sim_tmxr.h"

#include <string>

// Prints the ATTACH help of a multiplexer device to a stream, choosing the wording from the TMXR
// that the device's help_context points at. Three facts read once at the top steer the text:
// whether there is a single line, whether modem control is on, and whether the simulated system
// programs the speed. The sections run in a fixed order, from listening ports and buffers down to
// disconnecting, and nothing here changes the multiplexer. A null context gives the general
// multi-line wording without line counts, and the result is SCPE_OK on each path.
t_stat tmxr_attach_help(FILE* st, DEVICE* dptr, int32_t no_title) {
    const TMXR* mp = static_cast<const TMXR*>(dptr->help_context);
    const bool single = mp != nullptr && mp->line_count == 1;
    const bool modem = mp != nullptr && mp->modem_control;
    const bool programmed = mp != nullptr && mp->port_speed_control;
    const int32_t lines = mp != nullptr ? mp->line_count : 0;
    const char* dev = dptr->name;
    // Text given to p is itself the format, so a literal percent sign there would have to be
    // doubled. s passes its text as the argument of %s, so a percent sign in a plain paragraph
    // comes out as written.
    auto p = [st](const char* fmt, auto... args) { sim_print_stream(st, fmt, args...); };
    auto s = [st](const char* text) { sim_print_stream(st, "%s", text); };

    if (!no_title) p("%s Multiplexer Attach Help\n\n", dev);
    if (single) {
        p("The %s multiplexer may be connected to terminal emulators supporting the\n", dev);
        s("Telnet protocol via sockets, or to hardware terminals via host serial\n"
          "ports.\n\n");
    } else {
        p("%s multiplexer lines may be connected to terminal emulators supporting the\n", dev);
        s("Telnet protocol via sockets, or to hardware terminals via host serial\n"
          "ports.  Concurrent Telnet and serial connections may be mixed on a given\n"
          "multiplexer.\n\n");
    }
    if (modem) {
        p("The %s device is a full modem control device and therefore is capable of\n", dev);
        s(single ? "passing port configuration information and modem signals.\n"
                 : "passing port configuration information and modem signals on all lines.\n");
    }
    if (!single) {
        s("Modem Control signalling behaviors can be enabled/disabled on a specific\n"
          "multiplexer line with:\n\n");
        p("   sim> ATTACH %s Line=n,Modem\n", dev);
        p("   sim> ATTACH %s Line=n,NoModem\n\n", dev);
    }
    s("A Telnet listening port can be configured with:\n\n");
    p("   sim> ATTACH %s {interface:}port\n\n", dev);

    // The count is worded only when it is known: eight lines give "all 8 lines", while a null
    // context or a count of 0 takes the last branch and avoids "all 0 lines". The NoBuffer
    // paragraph below makes the same three-way choice.
    if (single)
        p("Line buffering can be enabled for the %s device with:\n\n", dev);
    else if (lines > 0)
        p("Line buffering for all %d lines on the %s device can be configured with:\n\n", lines, dev);
    else
        p("Line buffering for all lines on the %s device can be configured with:\n\n", dev);
    p("   sim> ATTACH %s Buffer{=bufsize}\n\n", dev);
    if (single)
        p("Line buffering can be disabled for the %s device with:\n\n", dev);
    else if (lines > 0)
        p("Line buffering for all %d lines on the %s device can be disabled with:\n\n", lines, dev);
    else
        p("Line buffering for all lines on the %s device can be disabled with:\n\n", dev);
    p("   sim> ATTACH %s NoBuffer\n\n", dev);
    s("The default buffer size is 32k bytes, the max buffer size is 1024k bytes\n\n");

    if (single) {
        p("The outbound traffic the %s device can be logged to a file with:\n", dev);
        p("   sim> ATTACH %s Log=LogFileName\n\n", dev);
        p("File logging can be disabled for the %s device with:\n\n", dev);
        p("   sim> ATTACH %s NoLog\n\n", dev);
    } else {
        p("The outbound traffic for the lines of the %s device can be logged to files\n", dev);
        s("with:\n\n");
        p("   sim> ATTACH %s Log=LogFileName\n\n", dev);
        s("The log file name for each line uses the above LogFileName as a template\n"
          "for the actual file name which will be LogFileName_n where n is the line\n"
          "number.\n\n");
    }

    if (single)
        p("The %s device may be connected to a serial port on the host system.\n", dev);
    else
        s("Multiplexer lines may be connected to serial ports on the host system.\n");
    // The examples that follow call ser0 and /dev/ttyS0 equivalent. That rests on the ser0 row of
    // this sample listing, so a change to the listing has to be carried into them.
    s("Serial ports may be specified by the host's device names (such as\n"
      "/dev/ttyS0 or /dev/ttyUSB0) or by the generic names serN, where N runs from\n"
      "0 to one less than the number of serial ports on the host.  The mapping of\n"
      "the generic names to host ports is displayed by:\n\n"
      "   sim> SHOW SERIAL\n"
      "   Serial devices:\n"
      "    ser0   /dev/ttyS0 (16550A)\n"
      "    ser1   /dev/ttyUSB0 (FT232R USB UART)\n\n");
    if (single) {
        p("   sim> ATTACH %s Connect=ser0\n\n", dev);
        s("or equivalently:\n\n");
        p("   sim> ATTACH %s Connect=/dev/ttyS0\n\n", dev);
    } else {
        p("   sim> ATTACH %s Line=n,Connect=ser0\n\n", dev);
        s("or equivalently:\n\n");
        p("   sim> ATTACH %s Line=n,Connect=/dev/ttyS0\n\n", dev);
        // Lines count from 0, so a line_count of 8 prints "0 thru 7". Without a known count the
        // sentence is left out, since it would otherwise end in -1.
        if (lines > 0) p("Valid line numbers are from 0 thru %d\n\n", lines - 1);
    }

    // Where the simulated system programs the speed, the text offers only a factor and leaves out
    // the table of rates that the other branch prints.
    if (programmed) {
        if (single)
            p("The data rate of the %s device is set by the running simulated system.\n", dev);
        else
            p("The data rates of the %s device lines are set by the running simulated\n"
              "system.\n", dev);
        s("A telnet session may be given a speed increase factor with \"SPEED=*factor\"\n"
          "on the ATTACH command.\n\n");
    } else {
        if (single)
            p("The data rate of the %s device can be set with \"SPEED=nnn{*factor}\" on the\n"
              "ATTACH command.\n", dev);
        else
            p("The data rate of all lines of the %s device, or of one line (with\n"
              "Line=n), can be set with \"SPEED=nnn{*factor}\" on the ATTACH command.\n", dev);
        // Each rate listed here has a row in the speed table behind tmxr_parse_speed, which
        // compares the digits as text and rejects a rate it does not find. A rate added to this
        // list therefore needs a row there too.
        s("SPEED values can be any one of:\n\n"
          "    0 50 75 110 134 150 300 600 1200 1800 2000 2400\n"
          "    3600 4800 7200 9600 19200 38400 57600 76800 115200\n\n"
          "A SPEED value of 0 causes input data to be delivered to the simulated\n"
          "port as fast as it arrives.\n\n");
    }

    // The last sentence stops in mid-line, after "specified with a speed ", and one of the two
    // branches below finishes it with its own form of the value. Text put in between would land
    // inside that sentence.
    s("Simulated systems often run much faster than the original hardware, and\n"
      "a program that paces its output by the line's data rate would then take\n"
      "longer than it needs to.  A factor makes the line move that many times\n"
      "more characters per second than its data rate.\n"
      "A factor is specified with a speed ");
    if (programmed) {
        s("value of the form \"*factor\"\n"
          "Factor values can range from 1 thru 32.\n"
          "Example:\n\n");
        // On a network line a bare factor leaves the rate alone in tmxr_set_line_speed and only
        // divides the time per character: at 9600, *8 turns 1041 microseconds into 130.
        p("   sim> ATTACH %s 127.0.0.1:1234,SPEED=*8\n", dev);
        if (!single) p("   sim> ATTACH %s Line=2,SPEED=*4\n", dev);
        s("\n"
          "A factor given on ATTACH stays in effect whatever speed the simulated\n"
          "system later sets for the port.\n\n");
    } else {
        s("value of the form \"speed*factor\"\n"
          "Factor values can range from 1 thru 32.\n"
          "Example:\n\n");
        p("   sim> ATTACH %s 127.0.0.1:1234,SPEED=2400\n", dev);
        p("   sim> ATTACH %s 127.0.0.1:1234,SPEED=9600*8\n", dev);
        if (!single) p("   sim> ATTACH %s Line=2,SPEED=2400\n", dev);
        s("\n");
    }
    s("An optional serial port configuration string may follow the port name,\n"
      "separated from it by a semicolon.  It has the form:\n\n"
      "   <rate>-<charsize><parity><stopbits>\n\n"
      "where rate is the data rate in bits per second, charsize is the number of\n"
      "bits per character (5 to 8, including an optional parity bit), parity is\n"
      "N, E, O, M or S (none, even, odd, mark or space) and stopbits is 1, 1.5 or\n"
      "2.  For example:\n\n"
      "   9600-8n1\n\n"
      "Which configurations a port supports depends on the host.  Without a\n"
      "configuration string a port is set to 9600-8N1.  The configuration string\n"
      "is only available on lines without full modem control, whose configuration\n"
      "the simulated operating system manages.\n\n");

    s("A serial port attached with the -V switch writes a connection message to\n"
      "the port:\n\n");
    if (single) {
        p("   sim> ATTACH -V %s Connect=SerN\n", dev);
        s("\n");
    } else {
        p("   sim> ATTACH -V %s Line=n,Connect=SerN\n\n", dev);
        s("A line may have a listening port of its own, which takes connections for\n"
          "that line only:\n\n");
        p("   sim> ATTACH %s Line=n,{interface:}port{;notelnet}\n\n", dev);
    }

    s("Direct computer to computer connections (Virutal Null Modem cables) may\n"
      "be established using the telnet protocol or via raw tcp sockets.\n\n");
    p("   sim> ATTACH %s Line=n,Connect=host:port{;notelnet}\n\n", dev);
    s("Symmetric connections combine an outgoing connection with a listening port\n"
      "on the same line, so that either side may call the other:\n\n");
    if (single)
        p("   sim> ATTACH %s listenport,Connect=host:port\n\n", dev);
    else
        p("   sim> ATTACH %s Line=n,listenport,Connect=host:port\n\n", dev);
    s("Incoming connections on such a port are only accepted from the host named\n"
      "as the destination.\n\n");

    if (single) {
        p("The %s device can be attached in LOOPBACK mode:\n\n", dev);
        p("   sim> ATTACH %s Loopback\n\n", dev);
    } else {
        p("A line on the %s device can be attached in LOOPBACK mode:\n\n", dev);
        p("   sim> ATTACH %s Line=n,Loopback\n\n", dev);
        p("A line on the %s device can be specifically disabled:\n\n", dev);
        p("   sim> ATTACH %s Line=n,Disable\n\n", dev);
    }
    // The data half of this is done in sim_tmxr_io.cpp: tmxr_write puts outgoing bytes into the
    // line's loopback ring and tmxr_poll_rx reads them back, through the same receive buffer that
    // socket input uses.
    s("When operating in LOOPBACK mode, all outgoing data arrives as input and\n"
      "outgoing modem signals (if enabled) (DTR and RTS) are reflected in the\n"
      "incoming modem signals (DTR->(DCD and DSR), RTS->CTS)\n\n");

    if (single)
        p("The connection configured for the %s device is unconfigured by:\n\n", dev);
    else
        p("All connections configured for the %s device are unconfigured by:\n\n", dev);
    p("   sim> DETACH %s\n\n", dev);

    // The keyword for disconnecting is the device's own choice, so it is looked up: an entry
    // counts when its set action is tmxr_dscln and it has a set name, which then goes into the
    // examples. The walk ends at the first entry whose mask is 0. A device without such an entry
    // gets no disconnect section, and one with two would get the section twice, once per name.
    for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
        if (m->set_action != tmxr_dscln || m->set_name == nullptr) continue;
        p("A specific line on the %s device can be disconnected with:\n\n", dev);
        p("   sim> SET %s %s=n\n\n", dev, m->set_name);
        s("This will cause a telnet connection to be closed, but a serial port will\n"
          "normally have DTR dropped for 500ms and raised again (thus hanging up a\n"
          "modem on that serial port).\n\n"
          "A line which is connected to a serial port can be manually closed by\n");
        p("adding the -C switch to a %s command.\n\n", m->set_name);
        p("   sim> SET -C %s %s=n\n\n", dev, m->set_name);
    }
    return SCPE_OK;
}
