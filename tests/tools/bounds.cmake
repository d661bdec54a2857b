# Products and sums over long ranges are read in time n log n: a text of 200,000 factors (minutes
# when each factor was merged into a growing term) is written out, and the product is one term
# with an exponent for each variable. The test's TIMEOUT is the bound; no time is measured here.
file(WRITE ${WORK}/long.gp "const n = 200000\nvariables w[1..n]\n"
     "minimize prod(i = 1..n, w[i]^0.5) + sum(i = 1..n, 1/w[i])\n")
execute_process(COMMAND ${TOOL} write ${WORK}/long.gp ${WORK}/long --force
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "write ended with ${status}: ${err}")
endif()
file(READ ${WORK}/long/acolumn.dat counts)
string(REGEX MATCH "^[0-9]+" first "${counts}")
if(NOT first EQUAL 200001)  # the normality row and 200,000 exponents
  message(FATAL_ERROR "the product's column has ${first} entries, not 200001")
endif()
file(READ ${WORK}/long/acoef.dat head LIMIT 40)
if(NOT head MATCHES "^200001 200001 600001\n1.0\n0.5\n0.5\n")
  message(FATAL_ERROR "acoef.dat begins ${head}")
endif()

# One term in 10,000 variables makes a dense 10,000 x 10,000 block of the factor: the solve says
# what it needs before it starts (U has n(n+1)/2 + ... entries, about n^3/6 multiply-adds a step),
# and --max-memory ends it there with code 6.
file(WRITE ${WORK}/dense.gp "const n = 10000\nvariables x[1..n]\n"
     "minimize prod(i = 1..n, x[i]) + sum(i = 1..n, 1/x[i])\n")
execute_process(COMMAND ${TOOL} solve ${WORK}/dense.gp --quiet --max-memory 1
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 6 OR NOT err MATCHES
   "^gpdual-model: this model needs about [0-9.]+ GB of memory and 1\\.[0-9][0-9]E\\+11 multiply-adds a step \\(U has 500[0-9]+ entries\\), more than --max-memory\n")
  message(FATAL_ERROR "the dense model ended with ${status}: ${err}")
endif()

# The largest pool the tool accepts solves the demo (unless the system refuses its 32 GB of
# virtual memory: status 71, and the case is left out with a note).
execute_process(COMMAND ${TOOL} solve ${SOURCE}/examples/demo.gp --quiet --pool 2147483647
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 71)
  message(STATUS "the largest pool is left out: this machine cannot reserve its memory")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "--pool 2147483647 ended with ${status}: ${err}")
endif()
