# A host may unload an adapter while threads that the adapter started still
# run in what it links: ffmpeg dlcloses a frei0r filter when its graph is
# freed, and oneTBB's workers, started by the renders, stay behind in
# libtbb, which the unload would take with it. Marked NODELETE, the adapter
# and every library it links stay loaded until the process ends; a host that
# loads it again gets the same copy, whose state is back where a first load
# leaves it once its instances are gone.
function(quiltra_adapter_stays_loaded target)
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()
