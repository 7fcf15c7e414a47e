# shellcheck shell=sh
# A stand-in for OpenWrt's /etc/rc.common with procd: sources the init script
# named by $1, runs the action $2 as rc.common would for a USE_PROCD script
# (start: start_service), and records each procd_* call it makes to
# $PROCD_RECORD, one a line with its arguments separated by "|".
record() {
	(
		IFS='|'
		echo "$*"
	) >>"$PROCD_RECORD"
}
procd_open_instance() { record procd_open_instance "$@"; }
procd_set_param() { record procd_set_param "$@"; }
procd_append_param() { record procd_append_param "$@"; }
procd_close_instance() { record procd_close_instance "$@"; }
procd_add_reload_trigger() { record procd_add_reload_trigger "$@"; }
procd_open_trigger() { record procd_open_trigger "$@"; }
procd_close_trigger() { record procd_close_trigger "$@"; }

initscript=$1
action=$2
# shellcheck disable=SC1090
. "$initscript"
[ "${USE_PROCD:-}" = 1 ] || {
	echo "rc.common stand-in: $initscript does not set USE_PROCD=1" >&2
	exit 1
}
case $action in
start) start_service ;;
stop) if command -v stop_service >/dev/null; then stop_service; fi ;;
*) echo "rc.common stand-in: action $action not modelled" >&2; exit 1 ;;
esac
