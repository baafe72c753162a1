#!/usr/bin/env bash
# Writes a Lexavane word list from one of Debian's aspell dictionaries: every
# inflected form the dictionary knows, one per line, UTF-8.
#
#   wordlist.sh [--fold-accents] LANG [FILE]   FILE defaults to words/words.txt
#   wordlist.sh --list                         the languages apt can install
#
# LANG is the part of the package name after "aspell-" (fr, el, pt-br).
# The package is installed with apt-get when it is missing (through sudo when
# not run as root). FILE is replaced atomically, and is left as it was on
# every failure.
#
# The Debian package installs this script as lexavane-wordlist, which serves
# the packaged service: FILE defaults to the service's list, and writing that
# list restarts the service.
set -euo pipefail

prog=${0##*/}
service_list=/var/lib/lexavane/words/words.txt
default_target=words/words.txt
if [ "$prog" = lexavane-wordlist ]; then default_target=$service_list; fi

usage() {
  local restart=""
  if [ "$prog" = lexavane-wordlist ]; then restart=$'\nWriting the service\'s list restarts the service.'; fi
  cat <<EOF
usage: $prog [--fold-accents] LANG [FILE]
       $prog --list

Writes every word form of Debian's aspell-LANG dictionary to FILE (default
$default_target), installing the package when it is missing.$restart
  --fold-accents  write the words decomposed, so plain letters find them
  --list          print the languages that can be had, with their packages
EOF
}

fail() {
  echo "$prog: $*" >&2
  exit 1
}

# apt-get as root: directly, or through sudo with the environment it needs.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    env DEBIAN_FRONTEND=noninteractive "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  else
    fail "installing packages needs root: run as root or install sudo"
  fi
}

# Another apt-get may hold the dpkg lock for a while; wait for it rather than
# fail at once.
apt_install() {
  as_root apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$@"
}

# "code package" for every aspell dictionary apt knows of; Debian's aspell
# dictionaries all provide the virtual package aspell-dictionary.
known_dictionaries() {
  apt-cache showpkg aspell-dictionary 2>/dev/null |
    sed -n '/^Reverse Provides:/,$s/^\(aspell-\([a-z0-9-]*\)\) .*/\2 \1/p' | LC_ALL=C sort -u
}

# known_dictionaries, refreshing apt's lists once if they name none (a fresh
# image often has none at all).
known_dictionaries_or_update() {
  local known
  known=$(known_dictionaries)
  if [ -z "$known" ]; then
    as_root apt-get update -qq >&2 || fail "apt-get update failed"
    known=$(known_dictionaries)
  fi
  [ -n "$known" ] || fail "apt knows no aspell dictionaries (check /etc/apt/sources.list)"
  printf '%s\n' "$known"
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

fold=false
list=false
args=()
for arg in "$@"; do
  case $arg in
    --fold-accents) fold=true ;;
    --list) list=true ;;
    -h | --help)
      usage
      exit 0
      ;;
    -*)
      usage >&2
      exit 2
      ;;
    *) args+=("$arg") ;;
  esac
done

if $list; then
  known_dictionaries_or_update | tr ' ' '\t'
  exit 0
fi
if [ ${#args[@]} -lt 1 ] || [ ${#args[@]} -gt 2 ]; then
  usage >&2
  exit 2
fi

# pt_BR and PT-BR name the package aspell-pt-br. Anything but letters, digits
# and inner hyphens is refused before it reaches apt-get.
code=$(printf '%s' "${args[0]}" | tr 'A-Z_' 'a-z-')
target=${args[1]:-$default_target}
package=aspell-$code
if ! printf '%s' "$code" | grep -qx '[a-z0-9][a-z0-9-]*'; then
  echo "$prog: '${args[0]}' is no language code (try --list)" >&2
  exit 2
fi

# Refuse a target that cannot take the list before any time goes into it.
[ -d "$target" ] && fail "$target is a directory"
dir=$(dirname -- "$target")
root_hint=""
if [ "$prog" = lexavane-wordlist ] && [ "$(id -u)" -ne 0 ]; then root_hint=" (as root: sudo $prog ${args[*]})"; fi
if [ -d "$dir" ] && [ ! -w "$dir" ]; then fail "cannot write a file in $dir$root_hint"; fi
for_service=false
if [ "$prog" = lexavane-wordlist ] && [ "$(realpath -m -- "$target")" = "$service_list" ]; then
  for_service=true
fi

if ! installed "$package"; then
  known=$(known_dictionaries_or_update)
  if ! printf '%s\n' "$known" | grep -q "^$code "; then
    {
      echo "$prog: Debian has no aspell dictionary for '$code'. The codes are:"
      printf '%s\n' "$known" | cut -d' ' -f1 | tr '\n' ' ' | fold -s -w 72 | sed 's/^/  /'
      echo
    } >&2
    exit 2
  fi
  echo "$prog: installing $package" >&2
  apt_install aspell "$package" >&2 || fail "installing $package failed (apt-get above says why)"
  installed "$package" || fail "installing $package failed"
fi
if $fold && ! command -v uconv >/dev/null 2>&1; then
  echo "$prog: installing icu-devtools for uconv" >&2
  apt_install icu-devtools >&2 || fail "installing icu-devtools failed (apt-get above says why)"
fi
command -v aspell >/dev/null 2>&1 || fail "aspell is not installed (Debian package aspell)"

# The shortest of the names the package installs under /usr/lib/aspell with
# the given ending.
shortest_installed() {
  dpkg-query -L "$package" | sed -n "s|^/usr/lib/aspell/\\([^/]*\\)\\.$1\$|\\1|p" |
    grep -v -e '_phonet$' -e '_affix$' | awk '{ print length($0), $0 }' | LC_ALL=C sort -n |
    head -n 1 | cut -d' ' -f2
}

# The package's main dictionary (fr rather than fr_CH-80, de-neu rather than
# de_AT-neu) and its language, whose affix rules expand the words.
dictionary=$(shortest_installed multi || true)
[ -n "$dictionary" ] || fail "$package installed no dictionary under /usr/lib/aspell"
language=$(shortest_installed dat || true)
language=${language:-${dictionary%%-*}}

mkdir -p -- "$dir" 2>/dev/null || fail "cannot create the directory $dir$root_hint"
tmp=$(mktemp -- "$dir/.${target##*/}.XXXXXX" 2>/dev/null) || fail "cannot write a file in $dir$root_hint"
trap 'rm -f -- "$tmp" "${elided:-}"' EXIT
elided=$(mktemp -- "$dir/.${target##*/}.elided.XXXXXX" 2>/dev/null) || fail "cannot write a file in $dir$root_hint"
trap 'exit 130' INT
trap 'exit 143' TERM

# aspell writes in the locale's encoding unless told (ISO-8859-7 for Greek
# under LANG=C, as in sudo, cron or systemd), so it is told. Its expansion
# prints a root and its forms on one line, separated by spaces.
#
# What is dropped, being no word once the server joins its letters: an
# elided word glued to a word the list has on its own (French l'homme,
# qu'il: "lhomme" is no word), also where the elision capitalizes the word
# (Italian all'Abaco beside abaco). A form whose part before the apostrophe
# holds a hyphen is a compound (chef-d'oeuvre) and stays. Forms with an
# apostrophe wait in a file of their own until every other word has been
# seen: Italian has twenty million of them.
expand_words() {
  aspell -d "$dictionary" --encoding=utf-8 dump master |
    aspell -l "$language" --encoding=utf-8 expand |
    LC_ALL=C awk -v apostrophe="'" -v right_quote=$'\xe2\x80\x99' -v elided="$elided" '
      # The word with its first letter lower-cased: ASCII, or a two-byte
      # capital of Latin-1 (the bytes are UTF-8; awk runs in the C locale).
      function lowerFirst(word, first) {
        first = substr(word, 1, 2)
        if (first in latinLower) return latinLower[first] substr(word, 3)
        return tolower(substr(word, 1, 1)) substr(word, 2)
      }
      BEGIN {
        upper = "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"
        lower = "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ"
        for (i = 1; i < length(upper); i += 2) latinLower[substr(upper, i, 2)] = substr(lower, i, 2)
      }
      {
        for (i = 1; i <= NF; i++) {
          plain = $i
          gsub(right_quote, apostrophe, plain)
          if (index(plain, apostrophe) > 0) {
            print $i > elided
          } else {
            seen[$i] = 1
            print $i
          }
        }
      }
      END {
        close(elided)
        while ((getline word < elided) > 0) {
          plain = word
          gsub(right_quote, apostrophe, plain)
          head = plain
          sub(apostrophe "[^" apostrophe "]*$", "", head)
          tail = plain
          sub(".*" apostrophe, "", tail)
          if (index(head, "-") == 0 && (tail in seen || lowerFirst(tail) in seen)) continue
          print word
        }
      }'
}

# Decomposed, "é" is "e" and a combining accent, which the server drops.
fold_accents() {
  if $fold; then uconv -f utf-8 -t utf-8 -x any-nfd; else cat; fi
}

if ! expand_words | fold_accents | LC_ALL=C sort -u >"$tmp"; then
  fail "expanding the $dictionary dictionary failed; $target is unchanged"
fi
[ -s "$tmp" ] || fail "the $dictionary dictionary gave no words; $target is unchanged"

# mktemp makes the file private. The service runs as a dynamic user, so its
# list is readable by all; any other list keeps the old file's mode, or gets
# the ordinary one.
if $for_service; then
  chmod 0644 -- "$tmp"
elif [ -e "$target" ]; then
  chmod --reference="$target" -- "$tmp"
  if [ "$(id -u)" -eq 0 ]; then chown --reference="$target" -- "$tmp"; fi
else
  chmod "$(printf '%o' $((0666 & ~$(umask))))" -- "$tmp"
fi
sync -- "$tmp" 2>/dev/null || true
mv -f -- "$tmp" "$target" || fail "cannot replace $target; it is unchanged"

words=$(wc -l <"$target")
folded=""
if $fold; then folded=", accents folded"; fi
echo "$prog: wrote $words words from $package to $target$folded"

# The server reads its list once, at start-up.
if $for_service; then
  if [ ! -d /run/systemd/system ] || ! command -v systemctl >/dev/null 2>&1; then
    echo "$prog: systemd is not running; lexavane reads the new list when it starts"
  elif systemctl -q is-active lexavane.service; then
    as_root systemctl restart lexavane.service ||
      fail "restarting lexavane failed (journalctl -u lexavane says why); the new list is in place"
    echo "$prog: restarted lexavane"
  else
    echo "$prog: lexavane is not running; it reads the new list when it starts"
  fi
fi
