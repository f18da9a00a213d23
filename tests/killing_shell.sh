#!/bin/bash
# A shell for make. The first time that a command writes files, it cuts them short and kills make,
# as if both had been killed halfway. It lists those commands in $SCRATCH/kills.
touch "$SCRATCH/kills" "$SCRATCH/before"
sleep 0.01 # a tick of the file system's clock
/bin/sh "$@" || exit

command=$(cksum <<<"$*")
mapfile -t written < <(find "$SCRATCH/killed" -type f -newer "$SCRATCH/before")
if ((${#written[@]} > 0)) && ! grep -qx "$command" "$SCRATCH/kills"; then
    echo "$command" >>"$SCRATCH/kills"
    truncate --size='<10' "${written[@]}"
    kill -KILL $PPID
fi
