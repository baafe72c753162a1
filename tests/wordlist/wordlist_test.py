#!/usr/bin/env python3
"""Word-list tool tests: scripts/wordlist.sh on Debian's English word list
and its French, Polish, Russian, German and Greek aspell dictionaries, the
lists it writes searched through the real executable, and its failure paths
(apt and aspell replaced by stand-ins where they fail).

    tests/wordlist/wordlist_test.py build/test/src/lexavane [lexavane-wordfilter]

The filter defaults to the one built beside the executable. Needs
wamerican-huge, aspell-fr, -pl, -ru, -de and -el (scripts/install-deps.sh
installs them). The server runs on port 8080 while holding
/tmp/lexavane-8080.lock, unless whoever started this test holds it already.
Every failing check is reported; the exit status is 1 if any failed.
"""

import collections
import fcntl
import html
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "scripts", "wordlist.sh")
PORT = 8080
LOCK_PATH = "/tmp/lexavane-8080.lock"
RESULT_LIMIT = 20

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


WORDFILTER = None  # set by main


def run_tool(args, env_extra=None, user=None, tool=TOOL):
    env = dict(os.environ, LEXAVANE_WORDFILTER=WORDFILTER)
    env.update(env_extra or {})
    command = [tool] + args
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)


# ------------------------------------------------------ the independent check

def normalize(text):
    """Lower-cases letter by letter (no context: capital sigma is always σ)
    and keeps letters only."""
    if text.isalpha() and text == text.lower():
        return text  # the common case, at C speed
    kept = []
    for ch in text:
        lower = ch.lower()[0]
        if unicodedata.category(lower).startswith("L"):
            kept.append(lower)
    return "".join(kept)


def read_words(path):
    with open(path, encoding="utf-8") as f:
        words = {normalize(line) for line in f.read().split("\n")}
    return {w for w in words if len(w.encode()) >= 2}


def buildable(words, rack, min_length):
    letters = normalize(rack)
    have = collections.Counter(letters)
    longest = len(letters.encode())
    # The letter-set test first: it turns most words away at C speed.
    return {w for w in words
            if min_length <= len(w.encode()) <= longest and set(w) <= have.keys() and not collections.Counter(w) - have}


# ------------------------------------------------------------------ the server

def port_is_free():
    # As the server binds it: connections of an earlier run that wait out
    # TIME_WAIT do not hold the port.
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("::", PORT))
        except OSError:
            return False
    return True


def holds_port_lock():
    """Whether a descriptor this process inherited is the port lock (as under
    `flock /tmp/lexavane-8080.lock scripts/test.sh`): taking it again would
    wait for ever."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == LOCK_PATH:
                return True
        except OSError:
            pass
    return False


class Server:
    def __init__(self, binary, words_file):
        self.directory = tempfile.mkdtemp(prefix="lexavane-wordlist-server-")
        os.mkdir(os.path.join(self.directory, "words"))
        shutil.copyfile(words_file, os.path.join(self.directory, "words", "words.txt"))
        deadline = time.monotonic() + 30
        while not port_is_free():
            if time.monotonic() > deadline:
                raise RuntimeError("port 8080 stays in use")
            time.sleep(0.2)
        self.process = subprocess.Popen([binary], cwd=self.directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("the server exited: " + self.process.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the server did not start listening")
                time.sleep(0.05)

    def search(self, rack, min_length):
        query = urllib.parse.urlencode({"letters": rack, "min": str(min_length)})
        with urllib.request.urlopen("http://127.0.0.1:%d/?%s" % (PORT, query), timeout=10) as reply:
            page = reply.read().decode("utf-8")
        results = [(html.unescape(w), int(s))
                   for w, s in re.findall(r"<li><span>([^<]*)</span><span>(-?\d+)</span></li>", page)]
        shown = re.search(r"<span>(\d+) letters</span>", page)
        return results, int(shown.group(1)) if shown else None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


# ---------------------------------------------------------- lists and searches

# Each list the tool writes, what the file must and must not hold (common
# words, also ones that begin with an accented or non-Latin letter; proper
# nouns and abbreviations), and racks typed as a player would, in capitals,
# with the words each must and must not find. A folded list holds each word
# as it is and without its accents, so racks with and without them find it.
# Lengths and minimums count UTF-8 bytes.
LISTS = [
    {
        "name": "English", "args": ["en-us"], "env": {},
        "holds": ["apple", "quixotic", "zebra", "étude"],
        "lacks": ["Aachen", "Aaliyah", "Aaron's", "aarons", "NASA", "don't"],
        "racks": [("QUIXOTIC", 8, ["quixotic"], []), ("AARONS", 4, [], ["aarons", "aaron"])],
    },
    {
        "name": "French", "args": ["fr"], "env": {},
        "holds": ["élève", "étude", "château", "homme", "aujourd'hui"],
        "lacks": ["l'homme", "qu'il", "Émile", "Angleterre", "SNCF", "AAAI", "arc-en-ciel", "chef-d'oeuvre"],
        "racks": [
            ("ÉLÈVES", 6, ["élève", "élèves"], []),
            ("CHÂTEAUX", 8, ["château", "châteaux"], []),
            # Accents are letters of their own unless folded.
            ("ELEVES", 4, [], ["élève", "eleve"]),
        ],
    },
    {
        "name": "French, accents folded", "args": ["--fold-accents", "fr"], "env": {},
        "holds": ["élève", "eleve", "étude", "etude", "château", "chateau"],
        "lacks": ["Émile", "emile"],
        "racks": [
            ("ÉLÈVES", 6, ["élève", "élèves"], ["eleve"]),
            ("ELEVES", 4, ["eleve", "eleves"], ["élève"]),
            ("CHATEAUX", 6, ["chateau", "chateaux"], []),
        ],
    },
    {
        # Polish tiles hold ą ć ę ł ń ó ś ź ż, so folding takes --force.
        "name": "Polish, accents folded", "args": ["--fold-accents", "--force", "pl"], "env": {},
        "holds": ["królowa", "żółw", "zolw", "źdźbło", "łódź", "lodz"],
        "lacks": ["Karolów", "karolow", "Łódź", "ABC", "ABBA"],
        "racks": [
            ("KRÓLOWA", 8, ["królowa"], ["karolów", "karolow"]),
            ("ŻÓŁW", 4, ["żółw"], ["wł", "zolw"]),
            ("ZOLW", 4, ["zolw"], ["żółw"]),
        ],
    },
    {
        "name": "Russian, accents folded", "args": ["--fold-accents", "--force", "ru"], "env": {},
        "holds": ["ёлка", "елка", "йогурт", "иогурт", "этаж"],
        "lacks": ["Москва", "москва", "ГТО", "АО"],
        "racks": [
            ("ЁЛКА", 8, ["ёлка"], ["кал"]),
            ("ЕЛКА", 8, ["елка"], []),
            ("ЙОГУРТ", 12, ["йогурт"], []),
        ],
    },
    {
        # German writes its nouns with a capital: they stay.
        "name": "German", "args": ["de"], "env": {},
        "holds": ["Haus", "Äpfel", "Öl", "essen"],
        "lacks": ["Essen", "ABC", "BahnCard"],
        "racks": [("HAUS", 4, ["haus"], []), ("ÄPFEL", 6, ["äpfel"], [])],
    },
    {
        # Under LANG=C, as under sudo, cron or systemd, aspell would write
        # ISO-8859-7 unless told otherwise.
        "name": "Greek, C locale", "args": ["el"], "env": {"LC_ALL": "C", "LANG": "C"},
        "holds": ["θάλασσα", "λόγος", "αγάπη", "άνθρωπος", "ώρα"],
        "lacks": ["Αθήνα", "Άαχεν", "Ααρών"],
        "racks": [
            ("ΘΆΛΑΣΣΑ", 10, ["θάλασσα"], []),
            ("ΑΓΆΠΗ", 8, ["αγάπη"], []),
            # A capital sigma lower-cases to σ, never to the final ς.
            ("ΛΌΓΟΣ", 6, ["λόγο"], ["λόγος"]),
            ("λόγος", 8, ["λόγος"], []),
        ],
    },
    {
        # Greek tiles carry no accents and one sigma: folded, ς is σ.
        "name": "Greek, accents folded", "args": ["--fold-accents", "el"], "env": {},
        "holds": ["θάλασσα", "θαλασσα", "λογοσ"],
        "lacks": ["Αθήνα", "αθηνα"],
        "racks": [
            ("ΘΑΛΑΣΣΑ", 10, ["θαλασσα"], []),
            ("ΘΆΛΑΣΣΑ", 10, ["θάλασσα"], []),
            ("ΛΟΓΟΣ", 10, ["λογοσ"], []),
        ],
    },
]


def check_list(binary, scratch, wanted):
    name = wanted["name"]
    target = os.path.join(scratch, name.replace(" ", "_").replace(",", ""), "words.txt")
    done = run_tool(wanted["args"] + [target], wanted["env"])
    if not check(done.returncode == 0, "%s: the tool failed: %s" % (name, done.stderr.strip())):
        return
    with open(target, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, "%s: the list is not UTF-8: %s" % (name, e))
        return
    lines = text.split("\n")
    check(lines[-1] == "" and "" not in lines[:-1], "%s: one word per line, every line ended" % name)
    # Code point order is UTF-8's byte order.
    check(all(a < b for a, b in zip(lines, lines[1:-1])), "%s: sorted byte-wise, each word once" % name)
    check(unicodedata.is_normalized("NFC", text), "%s: the words are in NFC" % name)
    lines = set(lines[:-1])
    odd = [w for w in lines if re.search(r"\s", w)]
    check(not odd, "%s: words with white space: %r" % (name, odd[:5]))
    for word in wanted["holds"]:
        check(word in lines, "%s: the list holds %r" % (name, word))
    for word in wanted["lacks"]:
        check(word not in lines, "%s: the list lacks %r" % (name, word))
    mode = stat.S_IMODE(os.stat(target).st_mode)
    check(mode & 0o044 == 0o044, "%s: the list is readable by others (mode %o)" % (name, mode))

    words = read_words(target)
    server = Server(binary, target)
    try:
        for rack, min_length, finds, misses in wanted["racks"]:
            results, shown_length = server.search(rack, min_length)
            found = [w for w, _ in results]
            expected = buildable(words, rack, min_length)
            where = "%s: rack %s, min %d" % (name, rack, min_length)
            if len(expected) <= RESULT_LIMIT:
                check(set(found) == expected, "%s: found %s, expected %s" % (where, sorted(found), sorted(expected)))
            else:
                check(len(found) == RESULT_LIMIT and set(found) <= expected,
                      "%s: found %s, not %d of %d expected" % (where, sorted(found), RESULT_LIMIT, len(expected)))
            for word in finds:
                check(word in found, "%s: finds %r" % (where, word))
            for word in misses:
                check(word not in found, "%s: does not find %r" % (where, word))
            if found:
                check(shown_length == len(found[0].encode()),
                      "%s: the best word's length %s counts bytes" % (where, shown_length))
            # Letters outside a-z score nothing beyond the length bonus.
            for word, score in results:
                if not re.search("[a-z]", word):
                    check(score == len(word.encode()) ** 2, "%s: %r scores %d" % (where, word, score))
    finally:
        server.stop()


# --------------------------------------------------------------- the filter

# A stand-in aspell: "dump master" prints the dictionary in WORDLIST_FIXTURE,
# "expand" passes it on, as aspell's expansion does with a root and its forms
# on one line; WORDLIST_STATUS makes it fail.
STUB_ASPELL = """#!/bin/sh
case " $* " in
  *" dump "*) cat "$WORDLIST_FIXTURE" ;;
  *" expand "*) cat ;;
esac
exit "${WORDLIST_STATUS:-0}"
"""

# The tool hands its options to the filter, whose rules its own tests hold
# to small fixtures; here only what reaches the file.
FILTER_FIXTURE = "l'homme l'hommes l'arc homme hommes arc Paris\nSNCF paris arc-en-ciel\n"
FILTER_CASES = [
    ([], ["arc", "homme", "hommes", "paris"]),
    (["--all-forms"], ["Paris", "SNCF", "arc", "arc-en-ciel", "homme", "hommes", "paris"]),
]


def write_stub(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def check_filter(scratch):
    stubs = os.path.join(scratch, "filter-stubs")
    os.mkdir(stubs)
    write_stub(stubs, "aspell", STUB_ASPELL)
    fixture = os.path.join(scratch, "filter-fixture")
    with open(fixture, "w", encoding="utf-8") as f:
        f.write(FILTER_FIXTURE)
    for flags, expected in FILTER_CASES:
        target = os.path.join(scratch, "filter", "words.txt")
        done = run_tool(flags + ["fr", target], {"PATH": stubs + os.pathsep + os.environ["PATH"],
                                                  "WORDLIST_FIXTURE": fixture})
        where = "filter %s" % " ".join(flags or ["(game rules)"])
        if check(done.returncode == 0, "%s: the tool failed: %s" % (where, done.stderr.strip())):
            with open(target, encoding="utf-8") as f:
                got = f.read().split("\n")[:-1]
            check(got == expected, "%s: wrote %r, expected %r" % (where, got, expected))
            check(re.search(r"kept \d+ of 10 forms read", done.stderr) is not None,
                  "%s: reports what it kept: %r" % (where, done.stderr))


# ------------------------------------------------------------ failure paths

# Stand-ins for apt: apt-cache knows the dictionaries of APT_KNOWN, and those
# of APT_KNOWN_AFTER_UPDATE once apt-get update has run; apt-get update exits
# with APT_UPDATE_STATUS; installing fails. Each call is logged to APT_LOG.
STUB_APT_CACHE = """#!/bin/sh
echo "apt-cache $*" >>"$APT_LOG"
[ "$1" = showpkg ] || exit 0
echo "Package: aspell-dictionary"
echo "Reverse Provides: "
for code in $APT_KNOWN; do echo "aspell-$code 1.0"; done
if [ -e "$APT_LOG.updated" ]; then for code in $APT_KNOWN_AFTER_UPDATE; do echo "aspell-$code 1.0"; done; fi
"""
STUB_APT_GET = """#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
case " $* " in
  *" update "*)
    [ "${APT_UPDATE_STATUS:-0}" -eq 0 ] && : >"$APT_LOG.updated"
    exit "${APT_UPDATE_STATUS:-0}" ;;
esac
echo 'E: Unable to locate package' >&2
exit 100
"""


def apt_get_commands(log):
    """The command of each apt-get call logged: "update", "install"."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [next(w for w in line.split()[1:] if not w.startswith("-"))
                for line in f if line.startswith("apt-get ")]


def check_failures(scratch):
    stubs = os.path.join(scratch, "failure-stubs")
    os.mkdir(stubs)
    write_stub(stubs, "aspell", STUB_ASPELL)
    write_stub(stubs, "apt-cache", STUB_APT_CACHE)
    write_stub(stubs, "apt-get", STUB_APT_GET)
    # Without root the tool asks sudo, which would not keep this PATH.
    write_stub(stubs, "sudo", '#!/bin/sh\nexec "$@"\n')
    stub_path = {"PATH": stubs + os.pathsep + os.environ["PATH"]}
    readonly = os.path.join(scratch, "readonly")
    nobody = 65534 if os.getuid() == 0 else None  # root writes anywhere; nobody does not
    # nobody runs a copy of the tool that it can read, wherever the checkout
    # lives; the refusal comes before the filter is looked for.
    copy = os.path.join(scratch, "tool", "wordlist.sh")
    os.makedirs(os.path.dirname(copy))
    shutil.copy(TOOL, copy)
    os.chmod(copy, 0o755)
    apt_log = os.path.join(scratch, "apt.log")
    apt = dict(stub_path, APT_LOG=apt_log, APT_KNOWN="fr el")

    cases = [
        # name, arguments (the target appended), environment, user, status,
        # message, the apt calls made (None: not checked)
        ("unknown code", ["xx"], apt, None, 2,
         r"no aspell dictionary for 'xx'(?=.*\ben-us\b)(?=.*\bfr\b)(?=.*\bel\b)", ["update"]),
        ("known after refresh", ["zz"], dict(apt, APT_KNOWN_AFTER_UPDATE="zz"), None, 1,
         r"installing aspell-zz failed", ["update", "install"]),
        ("refresh fails", ["zz"], dict(apt, APT_UPDATE_STATUS="100"), None, 1,
         r"apt-get update failed.*run 'apt-get update' as root", ["update"]),
        ("no lists at all", ["pl-xx"], dict(apt, APT_KNOWN=""), None, 1,
         r"apt knows no aspell dictionaries: check /etc/apt/sources.list", ["update"]),
        # No SCOWL package of that size here, and none after the refresh.
        ("English size unknown to apt", ["--size", "small", "en-us"], apt, None, 1,
         r"apt has no package wamerican-small: check /etc/apt/sources.list", ["update"]),
        ("not a code", ["../fr"], {}, None, 2, r"'\.\./fr' is no language code", None),
        ("no such size", ["--size", "giant", "en-us"], {}, None, 2, r"'giant' is no size", None),
        ("size of aspell", ["--size", "huge", "fr"], {}, None, 2, r"--size is for en-us, en-gb and en-ca", None),
        ("folding refused", ["--fold-accents", "pl"], {}, None, 2,
         r"folding would merge ą→a, ć→c, ę→e, ł→l.*--force", None),
        ("empty result", ["fr"], dict(stub_path, WORDLIST_FIXTURE="/dev/null"), None, 1,
         r"gave no words; .* is unchanged", None),
        ("aspell fails", ["fr"], dict(stub_path, WORDLIST_FIXTURE="/dev/null", WORDLIST_STATUS="1"), None, 1,
         r"expanding the fr dictionary failed; .* is unchanged", None),
        ("no filter", ["fr"], {"LEXAVANE_WORDFILTER": "/nonexistent"}, None, 1,
         r"LEXAVANE_WORDFILTER=/nonexistent is not an executable", None),
        ("directory not writable", ["fr"], {}, nobody, 1, r"cannot write a file in", None),
    ]
    for name, args, env, user, status, message, apt_calls in cases:
        directory = readonly if name == "directory not writable" else os.path.join(scratch, name.replace(" ", "_"))
        os.makedirs(directory)
        target = os.path.join(directory, "words.txt")
        with open(target, "w") as f:
            f.write("previous\nlist\n")
        os.chmod(target, 0o640)
        if name == "directory not writable":
            os.chmod(directory, 0o555)
        for stale in (apt_log, apt_log + ".updated"):
            if os.path.exists(stale):
                os.remove(stale)
        before = os.stat(target)
        done = run_tool(args + [target], env, user, copy if user is not None else TOOL)
        where = "failure %s" % name
        check(done.returncode == status, "%s: status %d, expected %d (%s)" % (where, done.returncode, status,
                                                                               done.stderr.strip()))
        check(re.search(message, done.stderr, re.S) is not None,
              "%s: message %r does not match %r" % (where, done.stderr.strip(), message))
        if apt_calls is not None:
            calls = apt_get_commands(apt_log)
            check(calls == apt_calls, "%s: apt-get ran %r, expected %r" % (where, calls, apt_calls))
        after = os.stat(target)
        with open(target) as f:
            check(f.read() == "previous\nlist\n", "%s: the previous list is unchanged" % where)
        check((after.st_ino, after.st_mode, after.st_mtime_ns) == (before.st_ino, before.st_mode, before.st_mtime_ns),
              "%s: the previous file itself is untouched" % where)
        check(os.listdir(directory) == ["words.txt"], "%s: nothing left beside it: %s" % (where, os.listdir(directory)))
        os.chmod(directory, 0o755)

    # A target that is a directory is refused, and stays as it was.
    directory = os.path.join(scratch, "target-directory")
    os.makedirs(os.path.join(directory, "words.txt"))
    done = run_tool(["fr", os.path.join(directory, "words.txt")])
    check(done.returncode == 1 and "is a directory" in done.stderr,
          "failure target is a directory: status %d, %r" % (done.returncode, done.stderr.strip()))
    check(os.listdir(os.path.join(directory, "words.txt")) == [], "failure target is a directory: it stays empty")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LEXAVANE_BINARY", "")
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("usage: wordlist_test.py path/to/lexavane (or set LEXAVANE_BINARY)")
    binary = os.path.abspath(binary)
    global WORDFILTER
    WORDFILTER = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                                 os.path.join(os.path.dirname(binary), "wordlist", "lexavane-wordfilter"))
    if not os.access(WORDFILTER, os.X_OK):
        sys.exit("word-list tests: no filter at %s" % WORDFILTER)
    for tool in ("aspell", "setpriv"):
        if shutil.which(tool) is None:
            sys.exit("word-list tests: %s is not installed (scripts/install-deps.sh installs it)" % tool)

    scratch = tempfile.mkdtemp(prefix="lexavane-wordlist-")
    os.chmod(scratch, 0o755)  # the unwritable-directory case runs as nobody
    try:
        print("filter", flush=True)
        check_filter(scratch)
        print("failure paths", flush=True)
        check_failures(scratch)
        lock = None
        if not holds_port_lock():
            lock = open(LOCK_PATH, "a")
            fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            for wanted in LISTS:
                print(wanted["name"], flush=True)
                check_list(binary, scratch, wanted)
        finally:
            if lock is not None:
                lock.close()
    finally:
        for root, dirs, _ in os.walk(scratch):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(scratch, ignore_errors=True)

    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("word-list tests passed")


if __name__ == "__main__":
    main()
