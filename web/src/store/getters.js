const getters = {
  selectedCount: (state) => state.selected.length
}

export default getters
