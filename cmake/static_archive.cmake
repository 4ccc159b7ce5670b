# Merges static archives into one: cmake -DAR=... -DOUTPUT=... -DINPUTS=a;b
# -P static_archive.cmake. The MRI script of ar keeps every member of every
# input, as the whole-archive link of the shared module does.
set(script "CREATE ${OUTPUT}.tmp\n")
foreach(input ${INPUTS})
  string(APPEND script "ADDLIB ${input}\n")
endforeach()
string(APPEND script "SAVE\nEND\n")
file(WRITE ${OUTPUT}.mri "${script}")
file(REMOVE ${OUTPUT}.tmp)
execute_process(COMMAND ${AR} -M INPUT_FILE ${OUTPUT}.mri RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "merging the static archive failed (${result})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE ${OUTPUT}.mri)
