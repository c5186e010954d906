#!/usr/bin/env bash
# Installing tarvolk: cmake --install into a scratch prefix and the
# installed executable run from there; the manual page rendered by man(1)
# without a warning, naming every command and flag; and, on Linux, the
# Debian package with the same files and its dependencies.
#   install_test.sh BUILD_DIR VERSION
set -uo pipefail
build="$(cd "$1" && pwd)"
version="$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
passed=0 failed=0
check() {  # name, command...: passes when the command succeeds
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}
contains() { grep -qF -- "$2" <<<"$1"; }  # text, wanted part

files=(
  bin/tarvolk
  share/man/man1/tarvolk.1
  share/bash-completion/completions/tarvolk
  share/zsh/site-functions/_tarvolk
  share/fish/vendor_completions.d/tarvolk.fish
  share/doc/tarvolk/README.md
  share/doc/tarvolk/cpp-httplib/LICENSE
)
check "cmake --install" cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "${files[@]}"; do check "installed $f" test -f "$prefix/$f"; done
tarvolk="$prefix/bin/tarvolk"
check "PREFIX/bin/tarvolk version" test "$("$tarvolk" version)" = "tarvolk $version"
check "PREFIX/bin/tarvolk --version" test "$("$tarvolk" --version)" = "tarvolk $version"
check "nothing else installed" test "$(cd "$prefix" && find . -type f | sort)" = \
  "$(printf './%s\n' "${files[@]}" | sort)"
for shell in bash zsh fish; do
  case $shell in
    bash) f=share/bash-completion/completions/tarvolk ;;
    zsh) f=share/zsh/site-functions/_tarvolk ;;
    fish) f=share/fish/vendor_completions.d/tarvolk.fish ;;
  esac
  check "$f is what 'tarvolk completion $shell' prints" \
    cmp -s <("$tarvolk" completion "$shell") "$prefix/$f"
done
"$tarvolk" completion tcsh >/dev/null 2>"$scratch/err"
check "completion for an unknown shell: status 2" test $? = 2
check "completion for an unknown shell: the message" \
  test "$(cat "$scratch/err")" = 'unknown shell "tcsh" (bash, zsh or fish)'
"$tarvolk" completion >/dev/null 2>&1
check "completion without a shell: status 2" test $? = 2

# The manual page: no warning from man or groff, the project's version,
# every command of the table and every flag its -h lists.
page="$prefix/share/man/man1/tarvolk.1"
man_err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$scratch/man.txt")
check "man -l renders without warnings" test -z "$man_err" -a -s "$scratch/man.txt"
[ -n "$man_err" ] && printf '%s\n' "$man_err"
check "groff -ww finds nothing" test -z "$(groff -ww -man -Tutf8 -z "$page" 2>&1)"
check "the page carries the version" grep -qF ".TH TARVOLK 1 \"\" \"tarvolk $version\"" "$page"
manual=$(cat "$scratch/man.txt")
commands=$(sed -n "s/^_tarvolk_commands='\(.*\)'$/\1/p" "$prefix/share/bash-completion/completions/tarvolk")
check "the completion names the commands" contains " $commands " " uninstall "
for cmd in $commands; do
  check "manual: $cmd" grep -qx "   $cmd" "$scratch/man.txt"
  for flag in $("$tarvolk" "$cmd" -h 2>&1 | sed -n 's/^  -\([a-z-]*\).*/\1/p'); do
    check "manual: $cmd --$flag" contains "$manual" "--$flag"
  done
done

# The Debian package: named tarvolk_VERSION_ARCH.deb, the same files under
# /usr, the dependencies dpkg-shlibdeps found in the binary.
if [ "$(uname -s)" = Linux ]; then
  arch=$(dpkg --print-architecture)
  deb="$scratch/pkg/tarvolk_${version}_$arch.deb"
  check "cpack" cpack -G DEB -B "$scratch/pkg" --config "$build/CPackConfig.cmake" >/dev/null
  check "the package is $(basename "$deb")" test -f "$deb"
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  check "the package holds every installed file, under /usr" test "$listed" = \
    "$(printf './usr/%s\n' "${files[@]}" | sort)"
  info=$(dpkg-deb --info "$deb")
  for want in "Package: tarvolk" "Version: $version" "Architecture: $arch" \
    "Depends: libc6 (>= " "libplist" "Recommends: libcurl" \
    "Description: disk cleaning and system care for macOS" " tarvolk finds reclaimable space"; do
    check "dpkg-deb --info shows '$want'" contains "$info" "$want"
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
