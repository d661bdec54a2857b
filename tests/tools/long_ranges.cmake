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
