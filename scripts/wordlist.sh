#!/usr/bin/env bash
# Writes a Lexavane word list: the words a player may lay down, from one of
# Debian's aspell dictionaries or, for English, one of its SCOWL word lists.
#
#   wordlist.sh [--all-forms] [--fold-accents [--force]] [--size SIZE] LANG [FILE]
#   wordlist.sh --list                         the languages apt can install
#
# LANG is the part of the package name after "aspell-" (fr, el, pt-br), or
# en-us, en-gb, en-ca for wamerican, wbritish, wcanadian of SIZE (small,
# medium, large, huge, insane; default huge). FILE defaults to
# words/words.txt. The package is installed with apt-get when it is missing
# (through sudo when not run as root). FILE is replaced atomically, and is
# left as it was on every failure.
#
# This script does the apt and aspell work; the game rules and the accent
# folding are lexavane-wordfilter's, found through LEXAVANE_WORDFILTER, then
# beside an installed copy (../libexec/lexavane/), then in the checkout's
# build directories.
#
# The Debian package installs this script as lexavane-wordlist, which serves
# the packaged service: FILE defaults to the service's list, and writing that
# list restarts the service.
set -euo pipefail

prog=${0##*/}
service_list=/var/lib/lexavane/words/words.txt
default_target=words/words.txt
if [ "$prog" = lexavane-wordlist ]; then default_target=$service_list; fi
default_size=huge

usage() {
  local restart=""
  if [ "$prog" = lexavane-wordlist ]; then restart=$'\nWriting the service\'s list restarts the service.'; fi
  cat <<EOF
usage: $prog [--all-forms] [--fold-accents [--force]] [--size SIZE] LANG [FILE]
       $prog --list

Writes the words a player may lay down, from Debian's aspell-LANG dictionary
or, for LANG en-us, en-gb or en-ca, from its wamerican, wbritish or
wcanadian list, to FILE (default $default_target), installing the package
when it is missing. Proper nouns, abbreviations, English possessives and
contractions, elided words glued to the next and compounds with a hyphen are
left out.$restart
  --all-forms     keep every form but the glued elisions
  --fold-accents  write each word also without its accents, so that racks
                  typed with or without them find it
  --force         fold letters that are tiles of their own as well (Polish ł)
  --size SIZE     English only: small, medium, large, huge or insane
                  (default $default_size)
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

# apt's package lists are refreshed at most once a run: a fresh image has
# none at all, and an old one may not know a package yet.
refreshed=false
refresh_apt() {
  $refreshed && return 0
  refreshed=true
  echo "$prog: refreshing apt's package lists" >&2
  as_root apt-get update -qq >&2 ||
    fail "apt-get update failed (see above); run 'apt-get update' as root, mend what it reports, and try again"
}

# "code package" for every aspell dictionary apt knows of; Debian's aspell
# dictionaries all provide the virtual package aspell-dictionary.
known_dictionaries() {
  apt-cache showpkg aspell-dictionary 2>/dev/null |
    sed -n '/^Reverse Provides:/,$s/^\(aspell-\([a-z0-9-]*\)\) .*/\2 \1/p' | LC_ALL=C sort -u
}

# Whether apt can install `package`.
apt_knows() {
  [ -n "$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *\([^(].*\)$/\1/p')" ]
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# The filter with the game rules: named by the environment, installed beside
# this script, or built in the checkout this script is in.
find_wordfilter() {
  local here candidate
  if [ -n "${LEXAVANE_WORDFILTER:-}" ]; then
    [ -x "$LEXAVANE_WORDFILTER" ] || fail "LEXAVANE_WORDFILTER=$LEXAVANE_WORDFILTER is not an executable"
    printf '%s\n' "$LEXAVANE_WORDFILTER"
    return
  fi
  here=$(dirname -- "$(realpath -- "$0")")
  for candidate in "$here/../libexec/lexavane/lexavane-wordfilter" \
    "$here/../build/release/src/wordlist/lexavane-wordfilter" \
    "$here/../build/test/src/wordlist/lexavane-wordfilter"; do
    if [ -x "$candidate" ]; then
      printf '%s\n' "$candidate"
      return
    fi
  done
  fail "lexavane-wordfilter is not built: run scripts/build.sh (or set LEXAVANE_WORDFILTER)"
}

filter_flags=()
size=""
list=false
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --all-forms | --fold-accents | --force) filter_flags+=("$1") ;;
    --size)
      if [ $# -lt 2 ]; then
        usage >&2
        exit 2
      fi
      size=$2
      shift
      ;;
    --size=*) size=${1#--size=} ;;
    --list) list=true ;;
    -h | --help)
      usage
      exit 0
      ;;
    -*)
      usage >&2
      exit 2
      ;;
    *) args+=("$1") ;;
  esac
  shift
done

if $list; then
  known=$(known_dictionaries)
  if [ -z "$known" ]; then
    refresh_apt
    known=$(known_dictionaries)
  fi
  [ -n "$known" ] || fail "apt knows no aspell dictionaries: check /etc/apt/sources.list, then run 'apt-get update' as root"
  printf 'en-us\twamerican-%s\nen-gb\twbritish-%s\nen-ca\twcanadian-%s\n' "$default_size" "$default_size" "$default_size"
  printf '%s\n' "$known" | tr ' ' '\t'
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
if ! printf '%s' "$code" | grep -qx '[a-z0-9][a-z0-9-]*'; then
  echo "$prog: '${args[0]}' is no language code (try --list)" >&2
  exit 2
fi

# English comes from SCOWL's word lists, in five sizes; everything else from
# aspell.
case $code in
  en-us) scowl=american ;;
  en-gb) scowl=british ;;
  en-ca) scowl=canadian ;;
  *) scowl="" ;;
esac
if [ -n "$size" ] && [ -z "$scowl" ]; then
  echo "$prog: --size is for en-us, en-gb and en-ca" >&2
  exit 2
fi
if [ -n "$scowl" ]; then
  case ${size:-$default_size} in
    small | large | huge | insane) package=w$scowl-${size:-$default_size} ;;
    medium) package=w$scowl ;;
    *)
      echo "$prog: '$size' is no size: small, medium, large, huge or insane" >&2
      exit 2
      ;;
  esac
else
  package=aspell-$code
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

# The filter says now, before anything is installed, whether it folds this
# language as asked.
wordfilter=$(find_wordfilter)
filter_args=(--language "$code" ${filter_flags[@]+"${filter_flags[@]}"})
"$wordfilter" "${filter_args[@]}" --check || exit $?

if ! installed "$package"; then
  if [ -n "$scowl" ]; then
    if ! apt_knows "$package"; then
      refresh_apt
      apt_knows "$package" ||
        fail "apt has no package $package: check /etc/apt/sources.list, then run 'apt-get update' as root"
    fi
  else
    known=$(known_dictionaries)
    if ! printf '%s\n' "$known" | grep -q "^$code "; then
      refresh_apt
      known=$(known_dictionaries)
    fi
    [ -n "$known" ] ||
      fail "apt knows no aspell dictionaries: check /etc/apt/sources.list, then run 'apt-get update' as root"
    if ! printf '%s\n' "$known" | grep -q "^$code "; then
      {
        echo "$prog: Debian has no aspell dictionary for '$code'. The codes are:"
        printf 'en-us\nen-gb\nen-ca\n%s\n' "$known" | cut -d' ' -f1 | tr '\n' ' ' | fold -s -w 72 | sed 's/^/  /'
        echo
      } >&2
      exit 2
    fi
  fi
  echo "$prog: installing $package" >&2
  if [ -n "$scowl" ]; then
    apt_install "$package" >&2 || fail "installing $package failed (apt-get above says why)"
  else
    apt_install aspell "$package" >&2 || fail "installing $package failed (apt-get above says why)"
  fi
  installed "$package" || fail "installing $package failed"
fi

# The shortest of the names the package installs under /usr/lib/aspell with
# the given ending.
shortest_installed() {
  dpkg-query -L "$package" | sed -n "s|^/usr/lib/aspell/\\([^/]*\\)\\.$1\$|\\1|p" |
    grep -v -e '_phonet$' -e '_affix$' | awk '{ print length($0), $0 }' | LC_ALL=C sort -n |
    head -n 1 | cut -d' ' -f2
}

if [ -n "$scowl" ]; then
  # The list itself, not the alternatives link /usr/share/dict/words.
  source_file=$(dpkg-query -L "$package" | grep -m 1 '^/usr/share/dict/[a-z-]*english[a-z-]*$' || true)
  if [ -z "$source_file" ] || [ ! -r "$source_file" ]; then
    fail "$package installed no word list under /usr/share/dict"
  fi
  source_name=$package
else
  command -v aspell >/dev/null 2>&1 || fail "aspell is not installed (Debian package aspell)"
  # The package's main dictionary (fr rather than fr_CH-80, de-neu rather
  # than de_AT-neu) and its language, whose affix rules expand the words.
  dictionary=$(shortest_installed multi || true)
  [ -n "$dictionary" ] || fail "$package installed no dictionary under /usr/lib/aspell"
  language=$(shortest_installed dat || true)
  language=${language:-${dictionary%%-*}}
  source_name="the $dictionary dictionary"
fi

mkdir -p -- "$dir" 2>/dev/null || fail "cannot create the directory $dir$root_hint"
tmp=$(mktemp -- "$dir/.${target##*/}.XXXXXX" 2>/dev/null) || fail "cannot write a file in $dir$root_hint"
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every form of the source. aspell writes in the locale's encoding unless
# told (ISO-8859-7 for Greek under LANG=C, as in sudo, cron or systemd), so
# it is told. Its expansion prints a root and its forms on one line,
# separated by spaces, which the filter reads as it reads a word file.
forms() {
  if [ -n "$scowl" ]; then
    cat -- "$source_file"
  else
    aspell -d "$dictionary" --encoding=utf-8 dump master | aspell -l "$language" --encoding=utf-8 expand
  fi
}

if ! forms | "$wordfilter" "${filter_args[@]}" >"$tmp"; then
  if [ -n "$scowl" ]; then fail "reading $source_file failed; $target is unchanged"; fi
  fail "expanding the $dictionary dictionary failed; $target is unchanged"
fi
[ -s "$tmp" ] || fail "$source_name gave no words; $target is unchanged"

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
echo "$prog: wrote $words words from $package to $target"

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
