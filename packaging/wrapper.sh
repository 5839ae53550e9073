#!/bin/sh
# /usr/bin/easync and /usr/bin/easyncctl: run the program of the same name in
# /opt/easync, which finds its settings and runtime directory beside itself.
# As root it runs as the service user easync, with the service's umask, so
# that nothing it writes (the day's log file above all) belongs to root and
# keeps the service from writing it; as any other user it runs as that user.
set -e
name=${0##*/}
case $name in
easync | easyncctl) ;;
*) name=easyncctl ;;
esac
prog=/opt/easync/$name
if [ "$(id -u)" -eq 0 ]; then
	# Who asked: easyncctl sync names the person in its log line.
	EASYNC_OPERATOR=${SUDO_USER:-root}
	export EASYNC_OPERATOR
	umask 0027
	exec setpriv --reuid=easync --regid=easync --init-groups -- "$prog" "$@"
fi
exec "$prog" "$@"
