#pragma once

// The priority of the threads that serve peers, against the program's own thread.

// Called in a thread that serves peers (a web connection, a link connection): it runs a little
// below the program's thread, so that when the processor is busy the mainline keeps its pace and
// the peers wait, not the other way round. Linux weighs threads by their nice value; elsewhere
// the thread keeps the priority it was started with.
void yieldToTheProgram();
