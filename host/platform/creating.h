// Creating files while an interrupt ends the run: every file a run may leave behind is created
// between beginCreating and endCreating. stopCreating (safe in a signal handler) makes every
// later beginCreating wait for the process to end, and returns once the files being created are
// there, so that the handler can remove them all.
#pragma once

void beginCreating();
void endCreating();
void stopCreating();
