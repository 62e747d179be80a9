#!/usr/bin/env python3
"""The link edges the archives use, against the edges the build declares.

    linkEdges.py EDGES_FILE [--nm NM] [--show | --deps]
    linkEdges.py EDGES_FILE [--nm NM] --forbid MODULE ... --programs PROGRAM ...

EDGES_FILE is written by cmake at configure time (nvl_link_edges.txt in the
build directory), one line per item:

    module <name> <archive path or -> <declared dep> ...
    group <name> <member> ...

An archive A uses archive B when A leaves a symbol undefined that B defines
(strongly: weak and common definitions are inline code and templates that
every user carries). The edge is declared when B is among A's DEPS, or when
A and B lie in one named link group. Exit status 1 names every used edge
that is not declared; --show prints the whole graph (used, and declared but
unused) for whoever edits the DEPS lists. A cycle of used edges whose
modules do not all lie in one named link group fails as well.

With --forbid, it checks linked programs instead: exit status 1 names every
program that holds a symbol defined in one of the forbidden modules'
archives (a test program of a lower layer that drags an upper one in).
"""
import argparse
import subprocess
import sys

DEFINED_STRONG = set("TDBRGSu")


def symbols(nm, archive):
    """(defined strongly, defined any, undefined) symbol sets of an archive."""
    out = subprocess.run([nm, "--defined-only", "-g", "-P", archive],
                         capture_output=True, text=True, check=True).stdout
    strong, anydef = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or parts[0].endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        anydef.add(name)
        if kind in DEFINED_STRONG:
            strong.add(name)
    out = subprocess.run([nm, "--undefined-only", "-P", archive],
                         capture_output=True, text=True, check=True).stdout
    undef = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not parts[0].endswith(":"):
            undef.add(parts[0])
    return strong, anydef, undef - anydef


def read_edges(path):
    modules, groups = {}, {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "module":
                modules[w[1]] = (w[2], [d for d in w[3:]])
            elif w[0] == "group":
                groups[w[1]] = w[2:]
    return modules, groups


def used_edges(nm, modules):
    """{(A, B): [a symbol A takes from B]} over the modules that have archives."""
    tables = {m: symbols(nm, a) for m, (a, _) in modules.items() if a != "-"}
    owner = {}
    for m, (strong, _, _) in tables.items():
        for s in strong:
            owner.setdefault(s, m)
    edges = {}
    for m, (_, _, undef) in tables.items():
        for s in sorted(undef):
            o = owner.get(s)
            if o is not None and o != m:
                edges.setdefault((m, o), s)
    return edges


def cycles(edges):
    """The strongly connected components of more than one module."""
    graph = {}
    for x, y in edges:
        graph.setdefault(x, set()).add(y)
        graph.setdefault(y, set())
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def check_programs(nm, modules, forbid, programs):
    owner = {}
    for m in forbid:
        for s in symbols(nm, modules[m][0])[0]:
            owner.setdefault(s, m)
    bad = 0
    for prog in programs:
        out = subprocess.run([nm, "--defined-only", "-P", prog],
                             capture_output=True, text=True, check=True).stdout
        held = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] in owner:
                held.setdefault(owner[parts[0]], []).append(parts[0])
        for m, syms in sorted(held.items()):
            bad += 1
            print(f"{prog} holds {len(syms)} symbols of {m} (e.g. {sorted(syms)[0]})")
    return 1 if bad else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("edges")
    p.add_argument("--nm", default="nm")
    p.add_argument("--show", action="store_true")
    p.add_argument("--forbid", nargs="+", default=[])
    p.add_argument("--programs", nargs="+", default=[])
    p.add_argument("--deps", action="store_true",
                   help="print each module's used edges, one DEPS list a line")
    a = p.parse_args()
    modules, groups = read_edges(a.edges)
    if a.forbid:
        return check_programs(a.nm, modules, a.forbid, a.programs)
    group_of = {m: g for g, ms in groups.items() for m in ms}
    used = used_edges(a.nm, modules)

    def declared(x, y):
        if y in modules[x][1]:
            return True
        return x in group_of and group_of.get(y) == group_of[x]

    bad = sorted(e for e in used if not declared(*e))
    if a.deps:
        for x in sorted(modules):
            print(x, " ".join(sorted(y for (u, y) in used if u == x)))
        return 0
    if a.show:
        for (x, y), s in sorted(used.items()):
            tag = "ok " if declared(x, y) else "NEW"
            print(f"{tag} {x} -> {y}   ({s})")
        for x, (_, deps) in sorted(modules.items()):
            for y in deps:
                if (x, y) not in used and modules.get(y, ("-",))[0] != "-":
                    print(f"unused {x} -> {y}")
    for x, y in bad:
        print(f"undeclared edge: {x} uses {y} ({used[(x, y)]}); add {y} to the DEPS of {x}")
    loose = [c for c in cycles(used) if len({group_of.get(m) for m in c}) != 1
             or group_of.get(c[0]) is None]
    for c in loose:
        print("cycle outside one link group: " + " ".join(c))
    return 1 if bad or loose else 0


if __name__ == "__main__":
    sys.exit(main())
