#!/bin/sh
# /usr/bin/easync and /usr/bin/easyncctl: run the program of the same name in
# /opt/easync, which finds its settings and runtime directory beside itself.
# As root it runs as the service user easync, with the service's umask, so
# that nothing it writes (the day's log file above all) belongs to root and
# keeps the service from writing it; as any other user it runs as that user.
# Run as root, it tells the program who invoked it (the sudo user, else the
# login user, else root) in EASYNC_INVOKED_BY, which the log lines and
# journal entries of sync, resolve and retry name: the program itself then
# runs as easync.
set -e
name=${0##*/}
case $name in
easync | easyncctl) ;;
*) name=easyncctl ;;
esac
prog=/opt/easync/$name
if [ "$(id -u)" -eq 0 ]; then
	umask 0027
	EASYNC_INVOKED_BY=${SUDO_USER:-$(logname 2>/dev/null || echo root)}
	export EASYNC_INVOKED_BY
	exec setpriv --reuid=easync --regid=easync --init-groups -- "$prog" "$@"
fi
exec "$prog" "$@"
