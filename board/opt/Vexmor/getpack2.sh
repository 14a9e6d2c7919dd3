#!/bin/sh
# User-interface update started from remote service mode: the same update, marked in the log.
exec /opt/Vexmor/getpack.sh service
