#!/usr/bin/env bash
# Runs a command with the file $1 as its standard input through a pipe, not
# as a file it could seek in: through_a_pipe.sh FILE COMMAND...
file=$1
shift
cat "$file" | "$@"
