#!/usr/bin/env python3
"""`make run` as a newcomer runs it: scripts/run on a card until both sides serve, then SIGTERM; what it printed
must name every sub-interface of the card with the VLANs the store holds for it, every bundle with its members,
every main port the main-port agent made and every bridge port with the VSI its L2 interface holds (worked out
here from the card's lines), the agents' and libraries' refusals with their code and text, the stores empty after
the stop, and status 0.

Usage: make_run_test.py <source root> <opticsmgr> <npuside>"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE, OPTICSMGR, NPUSIDE = (sys.argv[1:4] + [None] * 3)[:3]
MGR_SERVING = "start-up done; serving"
NPU_SERVING = "npu: serving; Ctrl-C or SIGTERM stops it"
STORE_EMPTY = "npu:   store empty: nothing of this run is left"
MAINPORT_SERVING = "npu: main-port agent: serving"
MAINPORT_EMPTY = "npu: main-port agent:   store empty: nothing of this run is left"
CARDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cards")


class Run:
    """scripts/run in a run directory of its own, its output collected line by line."""

    def __init__(self, args, env=None):
        self.dir = tempfile.mkdtemp(prefix="simrun-")
        full_env = {k: v for k, v in os.environ.items() if k != "HOSTOS_CARD"}
        full_env.update(HOSTOS_ROOT=os.path.join(self.dir, "root"), OPTICSMGR=OPTICSMGR, NPUSIDE=NPUSIDE)
        full_env.update(env or {})
        self.lines = []
        self.proc = subprocess.Popen([os.path.join(SOURCE, "scripts", "run")] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=full_env, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def text(self):
        return "\n".join(self.lines)

    def wait_for(self, *marks, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if all(any(m in line for line in self.lines) for m in marks):
                return True
            if self.proc.poll() is not None:
                self.reader.join(5)
                return all(any(m in line for line in self.lines) for m in marks)
            time.sleep(0.05)
        return False

    def stop(self, sig=signal.SIGTERM, timeout=120):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return rc


def port_ifh(ctrl, port):
    return 0x01000000 | ctrl << 16 | port << 8


def bundle_ifh(bundle):
    return 0x02000000 | bundle << 8


def main_port_line(name, ifh, mbits):
    """The start of the main-port agent's line for a port it created: its l1port's speed and MTU from the store."""
    return f"npu:   {name} (0x{ifh:08x}): l1port speed {mbits} Mbit/s, mtu 1514; local port "
def layer_calls(lines):
    """The hardware-abstraction calls the L2 libraries made while programming, by name."""
    calls, inside = {}, False
    for line in lines:
        if line == "npu: l2: the hardware-abstraction layer was asked (calls):":
            inside = True
        elif inside and line.startswith("npu: l2:   "):
            name, count = line[len("npu: l2:   "):].rsplit(": ", 1)
            calls[name] = int(count)
        elif inside:
            break
    return calls


class MakeRun(unittest.TestCase):
    def serve_and_stop(self, args, env=None, marks=(MGR_SERVING, NPU_SERVING), sig=signal.SIGTERM):
        run = Run(args, env)
        served = run.wait_for(*marks)
        rc = run.stop(sig)
        self.assertTrue(served, run.text())
        return rc, run.lines

    def assert_lines(self, want, lines):
        for w in want:
            self.assertIn(w, lines, "\n".join(lines))

    def assert_starts(self, want, lines):
        for w in want:
            self.assertTrue(any(l.startswith(w) for l in lines), w + "\n" + "\n".join(lines))

    def test_default_card_programs_its_sub_interfaces_and_leaves_the_store_empty(self):
        rc, lines = self.serve_and_stop([], marks=(MGR_SERVING, NPU_SERVING, MAINPORT_SERVING))
        self.assertEqual(0, rc, "\n".join(lines))
        # The default card: ports 0, 1 and 2 of controller 0 (400G: FourHundredGigE0_<slot 0>_<ctrl 0>_<port>) and
        # port 6, which bridge 'lan' takes whole; port 0 has two sub-interfaces, which take the handles after the
        # port's in card order.
        p0, p1, p2, p6 = port_ifh(0, 0), port_ifh(0, 1), port_ifh(0, 2), port_ifh(0, 6)
        self.assert_lines([
            "npu: card: 4 sub-interfaces on 4 ports",
            "npu: ports: 4 of 4 created",
            "npu: sub-interfaces: 4 of 4 created",
            f"npu:   FourHundredGigE0_0_0_0.100 (dot1q 100): l2intf 0x{p0 + 1:08x} matches outer 100",
            f"npu:   FourHundredGigE0_0_0_0.200 (dot1q 200): l2intf 0x{p0 + 2:08x} matches outer 200",
            f"npu:   FourHundredGigE0_0_0_1.300 (dot1q 300 second-dot1q 30): l2intf 0x{p1 + 1:08x} "
            "matches outer 300 inner 30",
            f"npu:   FourHundredGigE0_0_0_2.400 (dot1ad 400 second-dot1q 40): l2intf 0x{p2 + 1:08x} "
            "matches outer 400 inner 40",
            # Line 23: bridge 'lan', bd 10, over 0.200, 2.400 and port 6; each port's L2 interface takes the VSI.
            "npu: l2: bridge 'lan' bd 10: 3 of 3 ports bound",
            f"npu: l2:   FourHundredGigE0_0_0_0.200: bound, l2intf 0x{p0 + 2:08x} vsi 10",
            f"npu: l2:   FourHundredGigE0_0_0_2.400: bound, l2intf 0x{p2 + 1:08x} vsi 10",
            f"npu: l2:   FourHundredGigE0_0_0_6: bound, l2intf 0x{p6:08x} vsi 10",
            # The store's keys are bare hex, in key order.
            f"npu:   ~ l2intf: 3 (0x{p0 + 2:x} FourHundredGigE0_0_0_0.200, 0x{p2 + 1:x} FourHundredGigE0_0_0_2.400, "
            f"0x{p6:x} FourHundredGigE0_0_0_6)",
            # Every port the NPU side created (0, 1, 2 and 6) gets its default queues, their limit 10 ms of the
            # port's 400 Gbit/s, 500,000,000 bytes. Port 0's class-default goes on queue 0, shaped to 10 Gbit/s: its
            # limit becomes 10 ms of that, 12,500,000 bytes.
            "npu: qos agent: default queues for 4 of 4 ports",
            "npu: qos: FourHundredGigE0_0_0_0 egress policy 'wan-out': queue 0 at most 10000000 kbit/s, limit "
            "12500000 bytes (was 400000000 kbit/s, 500000000 bytes)",
            # Port 1's ingress policy polices its class-default at 1 Gbit/s on the policer of the traffic class it
            # marks, 0: cir 1,000,000 kbit/s, and without a burst on the card line 10 ms of that, 1,250,000 bytes,
            # which the store holds in units of 128 bytes: 9765; single rate, so no peak rate or burst, mode 0.
            "npu: qos: FourHundredGigE0_0_0_1 ingress policy 'lan-in': policer 0 cir 1000000 kbit/s burst 9765 kbit, "
            "pir 0 kbit/s burst 0 kbit, mode 0",
            "npu: qos: 2 of 2 policies attached",
            NPU_SERVING,
            "npu: stopping (SIGTERM)",
            "npu: qos: 2 of 2 policies detached",
            "npu: qos agent: default queues of 4 of 4 ports deleted",
            # Each bound AC's MACs are flushed by its cross-connect id, the bridge's as a whole.
            "npu: l2: bridge 'lan' bd 10: 3 of 3 ports taken down, bridge deleted",
            "npu: l2: MAC flush messages the core took: 1 whole-bridge, 3 by cross-connect id, 0 other",
            "npu: l2: libraries unloaded",
            "npu: sub-interfaces: 4 of 4 deleted",
            "npu: ports: 4 of 4 deleted",
            STORE_EMPTY,
        ], lines)
        # Bundle 1 of ports 4 and 5 (LAG 1, the card's first bundle) and its sub-interface 500, the handle after the
        # bundle's. Its members are L3 main interfaces whose l2ports name the bundle once they joined; the bundle
        # takes its MAC from its first member, port 4 (02:00:00:<slot>:<ctrl>:<port>).
        b1 = bundle_ifh(1)
        self.assert_lines([
            "npu: card: 1 bundle over 2 member ports, 1 sub-interface on them",
            "npu: bundle member ports: 2 of 2 created",
            "npu: bundles: 1 of 1 created",
            "npu: bundle sub-interfaces: 1 of 1 created",
            f"npu:   Bundle-Ether1 (0x{b1:08x}, lag 1): members FourHundredGigE0_0_0_4, FourHundredGigE0_0_0_5; "
            "l2port mac 02:00:00:00:00:04, npu mask 0x1",
            f"npu:   Bundle-Ether1.500 (dot1q 500): l2intf 0x{b1 + 1:08x} matches outer 500",
            "npu: bundle sub-interfaces: 1 of 1 deleted",
            "npu: bundles: 1 of 1 deleted",
            "npu: bundle member ports: 2 of 2 deleted",
        ], lines)
        # The main-port agent makes the six ports the NPU lines name (0, 1, 2, the members 4 and 5 and bridge 'lan''s
        # port 6), 400G each.
        self.assert_lines([
            "npu: main-port agent: 6 of 6 main ports created",
            MAINPORT_SERVING,
            "npu: main-port agent: 6 main ports deleted",
            MAINPORT_EMPTY,
        ], lines)
        self.assert_starts([main_port_line(f"FourHundredGigE0_0_0_{p}", port_ifh(0, p), 400000) for p in (0, 1, 2, 4, 5, 6)]
                           + ["npu:   + l1port: 6 ("], lines)
        # Grouped by table: the five sub-interfaces and four L2 ports (0, 1, 2 and 6) each have their l2intf, the two
        # members and the bundle an l3intf.
        self.assert_starts(["npu:   + l2intf: 9 (", "npu:   + l3intf: 3 ("], lines)
        # Each of those four ports has its TM port and eight queues; two rate profiles: the ports' 500,000,000-byte
        # limit (0x1dcd6500) and the shaped queue's 12,500,000 (0xbebc20).
        self.assert_starts(["npu:   + tmport: 4 (", "npu:   + tmcos: 32 (",
                            "npu:   + tmrateprofile: 2 ({min_byte=0x0,max_byte=0x1dcd6500,",
                            ], lines)
        self.assertTrue(any("max_byte=0xbebc20," in l for l in lines if l.startswith("npu:   + tmrateprofile: 2")),
                        "\n".join(lines))
        # The policed port's policers, made by the QoS client library at the attach: one per class a policy may
        # have (32) and its parent's, offsets 0 to 32, the first keyed by port 1's handle.
        self.assert_starts([f"npu:   + policer: 33 ({{ifh=0x{p1:x},zero=0x0,spi_id=0x0,npu_id=0x0,offset=0x0}}, "],
                           lines)
        self.assertTrue(any(l.startswith("npu: l2: bridge 'lan' bd 10 (card line 23): created, vsi 10, flood pool")
                            for l in lines), "\n".join(lines))
        # One bridge and three ports reached the hardware-abstraction layer.
        calls = layer_calls(lines)
        for name, count in (("dnx_l2fib_hal_vpls_brg_create", 1), ("dnx_l2fib_hal_vpls_ac_create", 3),
                            ("dnx_l2fib_hal_bport_create", 3), ("dnx_l2fib_hal_vpls_ac_bind", 3)):
            self.assertEqual(count, calls.get(name), "\n".join(lines))
        self.assertFalse(any("refused" in l for l in lines), "\n".join(lines))

    def test_refused_vlans_are_reported_with_the_agents_code_and_the_rest_runs(self):
        rc, lines = self.serve_and_stop(["--card", os.path.join(CARDS, "refusals.card")])
        self.assertEqual(0, rc, "\n".join(lines))
        # 100G ports on slot 2: HundredGigE0_2_0_<port>. Lines 7 and 8 ask for VLAN 4095 and an inner 4096, past
        # the 4094 a tag can match: refused with 22 before anything is written. Port 3's sub-interfaces are its
        # handles + 1..3 in card order, port 1's 7 is its + 1; port 2 is taken whole by bridge 'wan' (line 13).
        p1, p2, p3 = port_ifh(0, 1), port_ifh(0, 2), port_ifh(0, 3)
        self.assert_lines([
            "npu: card: 4 sub-interfaces on 3 ports",
            "npu: vlan agent refused HundredGigE0_2_0_3.4095 (dot1q 4095, card line 7): code 22 (Invalid argument)",
            "npu: vlan agent refused HundredGigE0_2_0_3.20 (dot1q 20 second-dot1q 4096, card line 8): code 22 "
            "(Invalid argument)",
            "npu: sub-interfaces: 2 of 4 created",
            f"npu:   HundredGigE0_2_0_3.10 (dot1q 10): l2intf 0x{p3 + 1:08x} matches outer 10",
            "npu:   HundredGigE0_2_0_3.4095: no l2intf in the store",
            "npu:   HundredGigE0_2_0_3.20: no l2intf in the store",
            f"npu:   HundredGigE0_2_0_1.7 (dot1ad 7): l2intf 0x{p1 + 1:08x} matches outer 7",
            # The refused 3.4095 is in neither the interface database nor the port mapper: the engine's lookup of
            # its hardware identity refuses its bridge port with the mapper's code; the other three are bound.
            f"npu: l2:   HundredGigE0_2_0_3.10: bound, l2intf 0x{p3 + 1:08x} vsi 20",
            "npu: l2:   HundredGigE0_2_0_3.4095: bridge-port create refused: code 0xa6f01603 "
            "(Interface not known to the port mapper)",
            f"npu: l2:   HundredGigE0_2_0_1.7: bound, l2intf 0x{p1 + 1:08x} vsi 20",
            f"npu: l2:   HundredGigE0_2_0_2: bound, l2intf 0x{p2:08x} vsi 20",
            "npu: l2: bridge 'wan' bd 20: 3 of 4 ports bound",
            f"npu:   ~ l2intf: 3 (0x{p1 + 1:x} HundredGigE0_2_0_1.7, 0x{p2:x} HundredGigE0_2_0_2, "
            f"0x{p3 + 1:x} HundredGigE0_2_0_3.10)",
            # Port 1's queue 0 shaped to 25 Gbit/s on its 100 Gbit/s: its limit 10 ms of that, 31,250,000 bytes, was
            # 125,000,000. Port 7 is not on the card (line 16): the agent refuses the attach, the rest stays.
            "npu: qos agent: default queues for 3 of 3 ports",
            "npu: qos: HundredGigE0_2_0_1 egress policy 'edge-out': queue 0 at most 25000000 kbit/s, limit 31250000 "
            "bytes (was 100000000 kbit/s, 125000000 bytes)",
            "npu: qos agent refused egress policy 'nowhere' on port 0/7 (card line 16): code 0x409a0600 "
            "(Interface attribute not found)",
            # Port 3's ingress policy (line 18) polices at 2.5 Gbit/s on traffic class 0's policer: its burst 10 ms of
            # that, 3,125,000 bytes, 24414 units of 128 bytes (the rest dropped). Port 7's ingress policy (line 19) is
            # refused as its egress one is.
            "npu: qos: HundredGigE0_2_0_3 ingress policy 'edge-in': policer 0 cir 2500000 kbit/s burst 24414 kbit, "
            "pir 0 kbit/s burst 0 kbit, mode 0",
            "npu: qos agent refused ingress policy 'nowhere-in' on port 0/7 (card line 19): code 0x409a0600 "
            "(Interface attribute not found)",
            "npu: qos: 2 of 4 policies attached",
            NPU_SERVING,
            "npu: qos: 2 of 2 policies detached",
            "npu: l2: bridge 'wan' bd 20: 4 of 4 ports taken down, bridge deleted",
            "npu: l2: MAC flush messages the core took: 1 whole-bridge, 3 by cross-connect id, 0 other",
            "npu: sub-interfaces: 4 of 4 deleted",
            STORE_EMPTY,
        ], lines)
        self.assertTrue(any(l.startswith("npu: l2: bridge 'wan' bd 20 (card line 13): created, vsi 20, flood pool")
                            for l in lines), "\n".join(lines))
        # All four bridge ports reached the layer's create; the refused one stopped before its AC joined the bridge.
        calls = layer_calls(lines)
        self.assertEqual(4, calls.get("dnx_l2fib_hal_bport_create"), "\n".join(lines))
        self.assertEqual(3, calls.get("dnx_l2fib_hal_bport_ac_create"), "\n".join(lines))
        self.assertTrue(any(l.startswith("npu:   + l2intf: 5 (") for l in lines), "\n".join(lines))

    def test_a_refused_bundle_is_reported_with_the_agents_code_and_the_rest_runs(self):
        rc, lines = self.serve_and_stop(["--card", os.path.join(CARDS, "bundles.card")],
                                        marks=(MGR_SERVING, NPU_SERVING, MAINPORT_SERVING))
        self.assertEqual(0, rc, "\n".join(lines))
        # 100G ports on slot 1: HundredGigE0_1_0_<port>. Bundle 3 (line 9, LAG 1) takes ports 1 and 2 and its MAC
        # from port 1; bundle 4 (line 10) asks for port 2 again: the agent refuses a member another bundle holds with
        # 22, and bundle 4's sub-interface (line 14) is not handed over; bundle 9 (line 11) has no member to take a
        # MAC from: 11. Bundle 3's sub-interfaces take its handles + 1 and + 2 in card order; VLAN 4095 (line 13) is
        # past the 4094 a tag can match.
        b3 = bundle_ifh(3)
        self.assert_lines([
            "npu: card: 3 bundles over 3 member ports, 3 sub-interfaces on them",
            "npu: bundle member ports: 3 of 3 created",
            "npu: vlan agent refused Bundle-Ether4 (members HundredGigE0_1_0_2, HundredGigE0_1_0_3, card line 10): "
            "code 22 (Invalid argument)",
            "npu: vlan agent refused Bundle-Ether9 (no members, card line 11): code 11 (Resource temporarily "
            "unavailable)",
            "npu: bundles: 1 of 3 created",
            "npu: Bundle-Ether4.40 (card line 14) not handed to the agent: its bundle was refused",
            "npu: vlan agent refused Bundle-Ether3.4095 (dot1q 4095, card line 13): code 22 (Invalid argument)",
            "npu: bundle sub-interfaces: 1 of 2 created",
            f"npu:   Bundle-Ether3 (0x{b3:08x}, lag 1): members HundredGigE0_1_0_1, HundredGigE0_1_0_2; "
            "l2port mac 02:00:00:01:00:01, npu mask 0x1",
            "npu:   Bundle-Ether4 (card line 10): refused",
            "npu:   Bundle-Ether9 (card line 11): refused",
            f"npu:   Bundle-Ether3.30 (dot1q 30 second-dot1q 300): l2intf 0x{b3 + 1:08x} matches outer 30 inner 300",
            "npu:   Bundle-Ether3.4095: no l2intf in the store",
            "npu:   Bundle-Ether4.40: no l2intf in the store",
            f"npu:   HundredGigE0_1_0_0.10 (dot1q 10): l2intf 0x{port_ifh(0, 0) + 1:08x} matches outer 10",
            NPU_SERVING,
            "npu: bundle sub-interfaces: 2 of 2 deleted",
            "npu: bundles: 1 of 1 deleted",
            "npu: bundle member ports: 3 of 3 deleted",
            STORE_EMPTY,
            "npu: main-port agent: 4 of 4 main ports created",
            MAINPORT_EMPTY,
        ], lines)
        self.assert_starts([main_port_line(f"HundredGigE0_1_0_{p}", port_ifh(0, p), 100000) for p in range(4)], lines)

    def test_the_slow_path_and_the_port_statistics_serve_beside_the_agents_and_let_go_at_the_stop(self):
        # The port statistics library the main-port agent links holds a window record and collector ids for every
        # main port the agent created: the default card's six 400G ports on slot 0 (0, 1, 2, the bundle members 4
        # and 5, bridge 'lan''s port 6), bundles.card's four 100G ports on slot 1 (0 and the members 1, 2, 3).
        cases = [
            ("the default card", [], [(0, 400, p) for p in (0, 1, 2)], 6),
            ("bundles.card", ["--card", os.path.join(CARDS, "bundles.card")], [(1, 100, p) for p in (0, 1, 2)], 4),
        ]
        for what, args, first, ports in cases:
            with self.subTest(what):
                rc, lines = self.serve_and_stop(args, marks=(MGR_SERVING, NPU_SERVING, MAINPORT_SERVING))
                self.assertEqual(0, rc, "\n".join(lines))
                named = ", ".join(f"0x{port_ifh(0, p):08x} {'FourHundredGigE' if g == 400 else 'HundredGigE'}"
                                  f"0_{s}_0_{p}" for s, g, p in first)
                self.assert_lines([
                    "npu: port statistics: window 'ether_stats' built, root block of 16 bytes",
                    "npu: port statistics: NetIO bindings 1; thread 'eth stats thd' running",
                    f"npu: port statistics: window records: {ports}, by state (ports, first ones):",
                    f"npu:   registered, collector has its ids: {ports} ({named}, ...)",
                    MAINPORT_SERVING,
                    "npu: port statistics: after the deletes: window walked, 0 window records of the ports, 0 ports "
                    "with collector ids",
                    MAINPORT_EMPTY,
                ], lines)
                self.assert_starts(["npu: port statistics: collector bound, polled every 30 s, periodic and on-demand "
                                    "handlers; type 'Ether'/'Detailed' id "], lines)
                # The slow path: the classify node first (index 0), its nine next nodes the host makes as sinks
                # (1-9), then the inject node (10), whose one new next node, pkt_class_txcap, becomes 11. Not the
                # light edition: classify punts to client/punt, policing on, to copp_sampler.
                self.assert_lines([
                    "npu: slow path: registered; the host's lookup was asked 155 names",
                    "npu: slow path:   node 'velkor/classify' (index 0): 229 counters; next nodes client/punt, drop, "
                    "copp_sampler, cfm_off_rx_node, cfm_spp_pd, ptp_off_rx_node, pkt_classrx, pd_span_file, socket/tx",
                    "npu: slow path:   node 'client/inject' (index 10): 120 counters; next nodes socket/tx, "
                    "client/punt, pkt_class_txcap, drop",
                    "npu: slow path:   inject messages (id 6): handled",
                    "npu: slow path:   classify punts to client/punt, control-plane policing on (to copp_sampler)",
                    "npu: slow path:     client inject node index = 10",
                    "npu: slow path:     Total inject pkts = 0",
                    "npu: slow path: serving on the host's message thread and 1 packet thread",
                    NPU_SERVING,
                    "npu: slow path: deregistered and unloaded; the host held 0 of its vectors",
                    STORE_EMPTY,
                ], lines)
                # Started after the card's interfaces are known and before the agents program them; stopped first.
                at = {l: i for i, l in enumerate(lines)}
                self.assertLess(at["npu: slow path: serving on the host's message thread and 1 packet thread"],
                                at[NPU_SERVING])
                self.assertLess(at["npu: slow path: deregistered and unloaded; the host held 0 of its vectors"],
                                at[STORE_EMPTY])

    def test_a_card_without_npu_lines_and_no_npu_run_the_optics_manager_as_before(self):
        cases = [
            ("a card without NPU lines", [], {"HOSTOS_CARD": os.path.join(CARDS, "no_npu_lines.card")},
             ["npu: the card names no sub-interfaces: the NPU side has nothing to program"]),
            ("--no-npu on the default card", ["--no-npu"], {}, []),
        ]
        for what, args, env, npu_lines in cases:
            with self.subTest(what):
                rc, lines = self.serve_and_stop(args, env, marks=(MGR_SERVING,), sig=signal.SIGINT)
                self.assertEqual(0, rc, "\n".join(lines))
                self.assertEqual(npu_lines, [l for l in lines if l.startswith("npu:")])
                self.assertIn("opticsmgr: stopped", "\n".join(lines))

    def test_help_names_the_run_options(self):
        out = subprocess.run([os.path.join(SOURCE, "scripts", "run"), "--help"], capture_output=True, text=True,
                             env=dict(os.environ, OPTICSMGR=OPTICSMGR, NPUSIDE=NPUSIDE), timeout=60)
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        for want in ("usage: scripts/run [opticsmgr options]", "--card FILE", "--no-npu"):
            self.assertIn(want, out.stdout)


if __name__ == "__main__":
    if not all((SOURCE, OPTICSMGR, NPUSIDE)):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    unittest.main(argv=sys.argv[:1], verbosity=2)
