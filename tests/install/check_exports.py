#!/usr/bin/env python3
"""Checks an installed shared library's dynamic symbol table against its
public headers: every function the headers declare (and do not define in
place) is exported, and nothing is exported that the headers do not declare; every
export carries a version of the library's version script.

  check_exports.py LIBRARY HEADER_DIR... [--uses HEADER_DIR...]

Functions that the library's own headers declare with an export mark (the
macro of the declaration or of its class) must be exported; the headers
after --uses are those of libraries it is built with or stands on (the
managed runtime layer, the Zentrova stand-in): what they declare may be
exported, but need not be.

The headers are read with a small scanner that knows namespaces, classes,
extern "C" blocks and function declarations; a symbol is compared by its
qualified name without parameters (overloads and constructor variants fold
together). Besides functions, a class the headers declare may export its
type information and virtual table. Exit status 0 when the table and the
headers agree, 1 with the differences listed.
"""
import pathlib
import re
import subprocess
import sys

TOKEN = re.compile(r"""
    (?P<string>"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')
  | (?P<name>[A-Za-z_]\w*)
  | (?P<number>\d[\w.']*)
  | (?P<scope>::)
  | (?P<punct>->|[{}()\[\];:<>=,~&*+\-!|^%/.?])
""", re.VERBOSE)

# Words that mark or qualify a declaration without naming anything.
NOISE = {"extern", "static", "virtual", "explicit", "friend", "const", "volatile", "unsigned", "signed",
         "noexcept", "override", "final", "typename", "struct", "class", "enum", "union"}
INLINE_WORDS = {"inline", "constexpr", "consteval"}


def strip_source(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"\b(__attribute__|alignas|noexcept|decltype)\s*(\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))",
                  " ", text)
    text = re.sub(r"//[^\n]*", " ", text)
    # Preprocessor lines, with their continuations.
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", " ", text, flags=re.M)
    text = re.sub(r"\[\[.*?\]\]", " ", text, flags=re.S)
    return text


def tokens(text):
    for m in TOKEN.finditer(text):
        yield m.group(0)


def is_macro(token):
    return re.fullmatch(r"[A-Z][A-Z0-9_]*_(API|EXPORT)|ZV_EXPORT", token) is not None


class Declarations:
    def __init__(self):
        self.required = set()   # functions declared and not defined in place
        self.allowed = set()    # all declared functions and class symbols


def skip_group(toks, i, open_tok, close_tok):
    """Index after the group opening at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_tok:
            depth += 1
        elif toks[i] == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def function_name(statement):
    """The (possibly qualified) name of the function a statement declares, or
    None when it declares no function."""
    angle = 0
    for i, tok in enumerate(statement):
        if tok == "operator":
            j = i + 1
            if statement[j:j + 2] == ["(", ")"]:
                op, j = "()", j + 2
            else:
                parts = []
                while j < len(statement) and statement[j] != "(":
                    parts.append(statement[j])
                    j += 1
                symbolic = all(not re.match(r"\w", p) for p in parts)
                op = "".join(parts) if symbolic else " " + " ".join(parts)
            return qualified_before(statement, i) + "operator" + op
        if tok == "<" and i > 0 and re.match(r"\w", statement[i - 1]) and statement[i - 1] != "operator":
            angle += 1
        elif tok == ">" and angle > 0:
            angle -= 1
        elif tok == "=" and angle == 0:
            return None  # a variable with an initializer
        elif tok == "(" and angle == 0:
            if i == 0 or not re.match(r"[A-Za-z_]\w*$", statement[i - 1]):
                return None  # a parenthesised declarator or expression
            if i + 1 < len(statement) and statement[i + 1] in ("*", "&", "^"):
                return None  # a pointer to a function
            name = statement[i - 1]
            if name in NOISE or name in INLINE_WORDS or is_macro(name):
                return None
            start = i - 1
            if start > 0 and statement[start - 1] == "~":
                name, start = "~" + name, start - 1
            return qualified_before(statement, start) + name
    return None


def qualified_before(statement, i):
    """The 'A::B::' written right before statement[i]."""
    prefix = []
    while i >= 2 and statement[i - 1] == "::" and re.match(r"\w", statement[i - 2]):
        prefix.insert(0, statement[i - 2] + "::")
        i -= 2
    return "".join(prefix)


def scan(text, found, own):
    toks = list(tokens(strip_source(text)))
    scopes = []  # (kind, name, exported): kind is namespace, class or extern
    statement = []
    template_pending = False

    def qualified(name):
        names = [n for kind, n, _ in scopes if kind in ("namespace", "class") and n]
        return "::".join(names + [name])

    i = 0
    while i < len(toks):
        tok = toks[i]
        if tok == "template" and i + 1 < len(toks) and toks[i + 1] == "<":
            i = skip_group(toks, i + 1, "<", ">")
            template_pending = True
            continue
        if tok in ("(", "["):
            close = ")" if tok == "(" else "]"
            end = skip_group(toks, i, tok, close)
            statement.extend(toks[i:end])
            i = end
            continue
        if tok == ";":
            declare(statement, template_pending, False, scopes, qualified, found, own)
            statement, template_pending = [], False
            i += 1
            continue
        if tok == "{":
            head = [t for t in statement if not is_macro(t)]
            if head[:1] == ["namespace"]:
                scopes.append(("namespace", "::".join(t for t in head[1:] if t != "::"), False))
            elif head[:2] == ["extern", '"C"'] or head[:2] == ["extern", '"C++"']:
                scopes.append(("extern", "", False))
            elif head[:1] in (["class"], ["struct"], ["union"]) and "(" not in head and "=" not in head:
                name = head[1] if len(head) > 1 and re.match(r"\w", head[1]) else ""
                if name:
                    found.allowed.add("class " + qualified(name))
                marked = any(is_macro(t) for t in statement) or bool(scopes and scopes[-1][2])
                scopes.append(("class", name, marked))
            elif head[:1] == ["enum"] or "=" in head or not head:
                i = skip_group(toks, i, "{", "}")
                statement = []
                continue  # the ';' that follows ends an empty statement
            else:
                # A function defined in place (or an initializer): allowed, not required.
                declare(statement, template_pending, True, scopes, qualified, found, own)
                i = skip_group(toks, i, "{", "}")
                statement, template_pending = [], False
                continue
            statement, template_pending = [], False
            i += 1
            continue
        if tok == "}":
            if scopes:
                scopes.pop()
            statement = []
            i += 1
            continue
        if tok == ":" and statement in (["public"], ["private"], ["protected"]):
            statement = []
            i += 1
            continue
        statement.append(tok)
        i += 1


def declare(statement, is_template, defined, scopes, qualified, found, own):
    if not statement or statement[0] in ("typedef", "using", "static_assert", "friend", "concept"):
        return
    if "concept" in statement:
        return
    name = function_name(statement)
    if name is None:
        # A variable: whatever it is, it may be exported under its name.
        names = [t for t in statement if re.match(r"[A-Za-z_]\w*$", t) and t not in NOISE and not is_macro(t)]
        cut = statement.index("=") if "=" in statement else len(statement)
        names = [t for t in statement[:cut] if t in names]
        if names and "(" not in statement[:cut]:
            found.allowed.add(qualified(names[-1]))
        return
    full = qualified(name)
    found.allowed.add(full)
    tail = statement[statement.index("(") if "(" in statement else 0:]
    in_place = defined or is_template or any(t in INLINE_WORDS for t in statement)
    in_place = in_place or tail[-2:] in (["=", "default"], ["=", "delete"], ["=", "0"])
    # Symbols are hidden unless marked: by the export macro of the declaration
    # or of its class.
    marked = any(is_macro(t) for t in statement) or bool(scopes and scopes[-1][0] == "class" and scopes[-1][2])
    if marked and not in_place and own:
        found.required.add(full)


def drop_template_arguments(name):
    out, depth = [], 0
    i = 0
    while i < len(name):
        if name.startswith("operator", i):
            out.append(name[i:])
            break
        c = name[i]
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif depth == 0:
            out.append(c)
        i += 1
    return "".join(out)


def symbol_key(demangled):
    """Qualified name without parameters, or 'class X' for the type
    information and virtual table of X."""
    demangled = re.sub(r"\[abi:\w+\]", "", demangled)
    for prefix in ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for "):
        if demangled.startswith(prefix):
            return "class " + drop_template_arguments(demangled[len(prefix):])
    for prefix in ("non-virtual thunk to ", "virtual thunk to "):
        if demangled.startswith(prefix):
            demangled = demangled[len(prefix):]
    paren = demangled.find("operator()(")
    if paren >= 0:
        return drop_template_arguments(demangled[:paren + len("operator()")])
    depth = 0
    for i, c in enumerate(demangled):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not demangled[:i].endswith("operator"):
            return drop_template_arguments(demangled[:i])
    return drop_template_arguments(demangled)


def exported(library):
    """The exported names (by symbol key) and the names that carry no
    version. The version nodes themselves are absolute symbols (type A) of
    the table, named after the node; they are not exports."""
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library], check=True,
                         capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines() if line.strip()]
    names = [row[0] for row in rows if len(row) < 2 or row[1] != "A"]
    unversioned = sorted(n for n in names if "@" not in n)
    names = [n.split("@")[0] for n in names]
    demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                               text=True).stdout.splitlines()
    table = {}
    for raw, plain in zip(names, demangled):
        table.setdefault(symbol_key(plain), raw)
    return table, unversioned


def main(argv):
    args = argv[1:]
    used_dirs = []
    if "--uses" in args:
        cut = args.index("--uses")
        args, used_dirs = args[:cut], args[cut + 1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    library, header_dirs = args[0], args[1:]
    found = Declarations()
    headers = [h for d in header_dirs for h in sorted(pathlib.Path(d).rglob("*.h"))]
    if not headers:
        print(f"{library}: no public headers in {' '.join(header_dirs)}", file=sys.stderr)
        return 1
    for header in headers:
        scan(header.read_text(encoding="utf-8", errors="replace"), found, True)
    for header in (h for d in used_dirs for h in sorted(pathlib.Path(d).rglob("*.h"))):
        scan(header.read_text(encoding="utf-8", errors="replace"), found, False)
    table, unversioned = exported(library)
    extra = sorted(k for k in table if k not in found.allowed)
    missing = sorted(found.required - table.keys())
    for key in extra:
        print(f"{library}: exports {key} ({table[key]}), which no public header declares")
    for key in missing:
        print(f"{library}: does not export {key}, which its public headers declare")
    for name in unversioned:
        print(f"{library}: exports {name} without a version node")
    if extra or missing or unversioned:
        return 1
    print(f"{library}: {len(table)} exported names, as the headers declare")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
