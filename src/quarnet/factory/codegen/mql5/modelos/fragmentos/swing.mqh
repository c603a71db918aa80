// SwingPivot: preco do pivo confirmado (qual 0 = o mais recente, 1 = o anterior) visto da barra sh.
// Um pivo em c so existe k barras depois; a busca comeca em sh+k. Vizinho igual rejeita o pivo.
{pivo}