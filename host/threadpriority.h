#pragma once

// The priority of the threads that serve peers, against the program's own thread.

// Called in a thread that serves peers that may keep it busy without waiting for the answer (a
// web connection, a monitoring tool's link connection): it runs a little below the program's
// thread, so that when the processor is busy the mainline keeps its pace and the peers wait,
// not the other way round. Linux weighs threads by their nice value; elsewhere the thread keeps
// the priority it was started with. Once per thread: a second call changes nothing.
void yieldToTheProgram();

// Puts a thread that yielded back at the priority it had before, for a peer that must not
// wait behind the program (a panel). False when the system does not let it (raising a
// priority again needs a right an ordinary user lacks): the thread should then serve no such
// peer.
bool standBesideTheProgram();
