#!/usr/bin/env bash
# The crypto library linked into the executables can do nothing on its own: no code of it runs
# before main (no constructor of any kind), and it reaches no environment variable, file, DLL or
# registry value (no reference to a function that would). Its outside references are memory,
# strings, the assertion and its message on standard error, and abort.
#   crypto_library_test.sh ARCHIVE...
set -euo pipefail
# shellcheck source=tests/common/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"

for archive in "$@"; do
  name=$(basename "$archive")
  sections=$(x86_64-w64-mingw32-objdump -h "$archive" | awk '$2 ~ /^\.(ctors|dtors|init_array|fini_array|tls|CRT\$X)/ {print $2}' | sort -u)
  [ -z "$sections" ] || failed "$name has start-up or thread-local sections: ${sections//$'\n'/ }"
  reach=$(x86_64-w64-mingw32-nm -u "$archive" | awk 'NF == 2 {print $2}' |
    grep -E -i 'getenv|environ|fopen|^(__imp_)?_?w?open|CreateFile|LoadLibrary|GetProcAddress|GetModuleHandle|^(__imp_)?Reg[A-Z]|secure_getenv|cpuid|IsProcessorFeature' | sort -u || true)
  [ -z "$reach" ] || failed "$name refers to ${reach//$'\n'/ }"
  [ -n "$sections$reach" ] || echo "ok: $name: no start-up section, no reference to the environment, files or DLLs"
done
finish_checks
