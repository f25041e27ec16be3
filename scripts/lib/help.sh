# shellcheck shell=bash
# Sourced first by every script: "--help" or "-h" among the arguments prints the script's opening
# comment (what it does and its usage) on standard output and ends it, before it installs, builds,
# starts or writes anything.
answer_help() {
  local arg
  for arg in "$@"; do
    case $arg in
      --help | -h)
        sed -n '2,/^[^#]/{/^#/!d;/shellcheck/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[1]}"
        exit 0
        ;;
      --) return 0 ;;
    esac
  done
}
